#pragma once

#include <string>
#include <string_view>

namespace tamrel::text {

// The five XML special characters as entities, in one pass: "&", "<", ">", the double quote and
// the apostrophe (a produced entity is never escaped again).
std::string xmlEscape(std::string_view text);

// "&", "<" and ">" as entities, in one pass; quotes stay (a property list's element text).
std::string plistEscape(std::string_view text);

}  // namespace tamrel::text
