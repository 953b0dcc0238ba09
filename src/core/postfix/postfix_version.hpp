#pragma once

#include <string>
#include <string_view>

namespace tamrel::host {

// The version of Postfix as "postconf mail_version" prints it, or the empty text when it is
// missing or fails (the failure is logged as a warning). Each call runs the program.
std::string parsePostfixVersion();

// "mail_version = 3.7.11" gives "3.7.11".
std::string postfixVersionFromOutput(std::string_view output);

}  // namespace tamrel::host
