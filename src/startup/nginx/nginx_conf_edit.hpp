#pragma once

#include <string>
#include <string_view>

namespace tamrel::startup {

// `text` with `line` on a line of its own after every line that starts with "events {"
// (respectively "http {"); unchanged when there is no such line.
std::string injectIntoEvents(const std::string& text, std::string_view line);
std::string injectIntoHTTP(const std::string& text, std::string_view line);

}  // namespace tamrel::startup
