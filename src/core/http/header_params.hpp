#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrel::http {

// A header value of the form `value; name=token; name="quoted"` (Content-Type,
// Content-Disposition): the leading value in lower case and the parameters with lower-case names.
// An extended parameter (`filename*=UTF-8''na%C3%AFve`) is decoded and stands for the plain one.
struct HeaderValue {
    std::string value;
    std::vector<std::pair<std::string, std::string>> params;

    std::optional<std::string_view> param(std::string_view name) const;
};

// Nullopt when the text is not of that form (a parameter without "=", an open quote).
std::optional<HeaderValue> parseHeaderValue(std::string_view text);

}  // namespace tamrel::http
