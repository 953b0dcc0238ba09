#pragma once

#include <string>
#include <string_view>

namespace tamrel::host {

// The version of nginx as "nginx -v" prints it, or the empty text when it is missing or fails
// (the failure is logged as a warning). Each call runs the program.
std::string parseNginxVersion();

// "nginx version: nginx/1.22.1" (printed on standard error) gives "1.22.1".
std::string nginxVersionFromOutput(std::string_view stderrText);

}  // namespace tamrel::host
