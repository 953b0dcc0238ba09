#pragma once

#include <string>
#include <string_view>

namespace tamrel::host {

// The version of the PowerDNS server: the banner "pdns_server --version" prints, else what
// "pdnsutil version" prints; the empty text when neither answers (the utility's failure is
// logged as a warning). Each call runs the programs.
std::string parsePowerDNSVersion();

// The first field that begins with a digit and holds a ".", so the banner of the server and the
// bare version of its utility both work.
std::string powerDNSVersionFromOutput(std::string_view output);

}  // namespace tamrel::host
