#pragma once

#include <string>
#include <string_view>

namespace tamrel::host {

// The version of MariaDB's client as "mysql --version" prints it, or the empty text when it is
// missing or fails (the failure is logged as a warning). Each call runs the program.
std::string parseMariaDBVersion();

// The client line: "... Distrib 10.11.6-MariaDB, for ..." or "... from 11.4.2-MariaDB, client ...".
std::string mariaDBVersionFromOutput(std::string_view output);

}  // namespace tamrel::host
