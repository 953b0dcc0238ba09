#pragma once

#include <string>
#include <string_view>

namespace tamrel::nginx {

// The version of nginx as "nginx -v" prints it, or the empty text when it is missing or fails
// (the failure is logged as a warning). Each call runs the program.
std::string version();

// "nginx version: nginx/1.22.1" (printed on standard error) gives "1.22.1".
std::string versionFromOutput(std::string_view stderrText);

}  // namespace tamrel::nginx
