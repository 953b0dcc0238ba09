#pragma once

#include <string>
#include <vector>

namespace tamrel::text {

// A command's arguments for a log line, joined by blanks, with the values of password options
// hidden: an option whose name (before "=", any case) holds "pass" shows "***" for its value,
// given as "--name=value" or as "--name value" (then the next argument is the value).
std::string argsForLog(const std::vector<std::string>& args);

}  // namespace tamrel::text
