/*
 * Splits a header value such as form-data; name="a" into its lower-cased leading value and its
 * parameters. The loop takes one parameter at a time off the front of the remaining text. Values
 * whose name ends in a star wait in a list of their own and are merged after the loop, so they win
 * over the plain form wherever they stood.
 */
#include "core/http/header_params.hpp"

#include <algorithm>

#include "core/http/request_target.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::http {

namespace {

// charset'language'percent-encoded; only UTF-8 and US-ASCII are understood.
std::optional<std::string> decodeExtended(std::string_view text) {
    std::size_t first = text.find('\'');
    if (first == std::string_view::npos) return std::nullopt;
    std::size_t second = text.find('\'', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    // The language between the quotes is ignored and may be empty: UTF-8''b.txt passes b.txt on to
    // be decoded.
    std::string charset = text::toLowerAscii(text.substr(0, first));
    if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
    return percentDecode(text.substr(second + 1), false);
}

}  // namespace

// Parsed names are lower case and compared exactly, so ask in lower case; of duplicates the first
// is returned.
std::optional<std::string_view> HeaderValue::param(std::string_view name) const {
    for (const auto& [key, value] : params) {
        if (key == name) return std::string_view(value);
    }
    return std::nullopt;
}

std::optional<HeaderValue> parseHeaderValue(std::string_view text) {
    HeaderValue out;
    std::size_t semicolon = text.find(';');
    out.value = text::toLowerAscii(text::trimSpace(text.substr(0, semicolon)));
    std::string_view rest =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    std::vector<std::pair<std::string, std::string>> extended;
    // An empty remainder ends the loop, so a trailing semicolon is accepted.
    while (!(rest = text::trimSpace(rest)).empty()) {
        std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        std::string name = text::toLowerAscii(text::trimSpace(rest.substr(0, eq)));
        rest = text::trimSpace(rest.substr(eq + 1));
        std::string value;
        if (!rest.empty() && rest.front() == '"') {
            std::size_t i = 1;
            for (; i < rest.size() && rest[i] != '"'; ++i) {
                // A backslash makes the next character literal, so "a\"b" yields a"b and the inner
                // quote does not end the value.
                if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
                value.push_back(rest[i]);
            }
            if (i >= rest.size()) return std::nullopt;
            rest = rest.substr(i + 1);
            // Whatever stands between the closing quote and the next semicolon is skipped.
            std::size_t next = rest.find(';');
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        } else {
            std::size_t next = rest.find(';');
            value = text::trimSpace(rest.substr(0, next));
            rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        }
        if (name.empty()) return std::nullopt;
        if (name.back() == '*') {
            name.pop_back();
            // A value that cannot be decoded is dropped without failing the parse, so a plain
            // parameter of the same name still counts.
            if (auto decoded = decodeExtended(value)) extended.emplace_back(name, *decoded);
            continue;
        }
        out.params.emplace_back(std::move(name), std::move(value));
    }
    // With filename="a.txt" and filename*=UTF-8''b.txt the result holds one filename, b.txt, in
    // the place of the plain one.
    for (auto& [name, value] : extended) {
        auto plain =
            std::ranges::find(out.params, name, &std::pair<std::string, std::string>::first);
        if (plain != out.params.end()) {
            plain->second = std::move(value);
        } else {
            out.params.emplace_back(std::move(name), std::move(value));
        }
    }
    return out;
}

}  // namespace tamrel::http
