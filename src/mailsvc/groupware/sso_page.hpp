#pragma once

#include <string>
#include <string_view>

namespace tamrel::mailsvc::groupware {

// `value` as a JSON string literal, quotes included, that can stand inside a script element:
// "<", ">", "&", U+2028 and U+2029 are written as \u escapes, so no value ends the element or the
// script's line.
std::string scriptStringLiteral(std::string_view value);

// The page that logs the browser into SOGo (POST /SOGo/connect on the same origin) and then opens
// /SOGo/; the two literals are scriptStringLiteral results, put in as they are.
std::string ssoLoginPage(std::string_view userLiteral, std::string_view passwordLiteral);

}  // namespace tamrel::mailsvc::groupware
