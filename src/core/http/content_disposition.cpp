#include "core/http/content_disposition.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace tamrel::http {

namespace {

bool unreservedInQuery(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

// Query-component escaping: a blank becomes "+", every other byte outside the unreserved set
// "%XX".
std::string queryEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (unreservedInQuery(c)) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

}  // namespace

std::string attachmentDisposition(std::string_view fileName) {
    // A control byte (a line feed in a file name) would end the header line: such names take the
    // percent-encoded form too.
    bool encode = std::ranges::any_of(fileName, [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte >= 0x80 || byte < 0x20 || byte == 0x7F;
    });
    if (encode) return "attachment; filename*=UTF-8''" + queryEscape(fileName);
    std::string quoted;
    for (char c : fileName) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return "attachment; filename=\"" + quoted + "\"";
}

}  // namespace tamrel::http
