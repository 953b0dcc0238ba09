#include "startup/nginx/nginx_conf_edit.hpp"

#include <re2/re2.h>

#include "core/patterns/fixed_pattern.hpp"

namespace tamrel::startup {

namespace {

const patterns::FixedPattern eventsLine(R"((?m)^(events\s*\{[^\n]*)$)");
const patterns::FixedPattern httpLine(R"((?m)^(http\s*\{[^\n]*)$)");

std::string injectAfter(const RE2& blockLine, const std::string& text, std::string_view line) {
    std::string out = text;
    // A backslash of the line must reach the text as it is, not as a group reference.
    std::string rewrite = "\\1\n";
    for (char c : line) {
        if (c == '\\') rewrite += '\\';
        rewrite += c;
    }
    RE2::GlobalReplace(&out, blockLine, rewrite);
    return out;
}

}  // namespace

std::string injectIntoEvents(const std::string& text, std::string_view line) {
    return injectAfter(eventsLine, text, line);
}

std::string injectIntoHTTP(const std::string& text, std::string_view line) {
    return injectAfter(httpLine, text, line);
}

}  // namespace tamrel::startup
