#pragma once

#include <string>
#include <string_view>

namespace tamrel::host {

// The version of each service's program, read from what the program prints about itself, or the
// empty text when it is missing or fails (the failure is logged as a warning). Each query runs the
// program; the *FromOutput functions are the pure readings of its output.

std::string parseNginxVersion();
std::string parseMariaDBVersion();
std::string parsePostfixVersion();
std::string parseDovecotVersion();
std::string parsePowerDNSVersion();

// "nginx version: nginx/1.22.1" (printed on standard error) gives "1.22.1".
std::string nginxVersionFromOutput(std::string_view stderrText);
// The client line: "... Distrib 10.11.6-MariaDB, for ..." or "... from 11.4.2-MariaDB, client ...".
std::string mariaDBVersionFromOutput(std::string_view output);
// "mail_version = 3.7.11" gives "3.7.11".
std::string postfixVersionFromOutput(std::string_view output);
// "2.3.19.1 (9b53102964)" gives "2.3.19.1".
std::string dovecotVersionFromOutput(std::string_view output);
// The first field that begins with a digit and holds a ".", so the banner of the server and the
// bare version of its utility both work.
std::string powerDNSVersionFromOutput(std::string_view output);

}  // namespace tamrel::host
