#pragma once

#include <string>
#include <string_view>

namespace tamrel::postfix {

// The version of Postfix as "postconf mail_version" prints it, or the empty text when it is
// missing or fails (the failure is logged as a warning). Each call runs the program.
std::string versionText();

// "mail_version = 3.7.11" gives "3.7.11".
std::string versionFromOutput(std::string_view output);

}  // namespace tamrel::postfix
