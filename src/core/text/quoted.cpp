/*
 * Builds the quoted text byte by byte; bytes from 0x80 up are copied as they are, so UTF-8 stays
 * readable.
 */
#include "core/text/quoted.hpp"

#include <iterator>

#include <fmt/format.h>

namespace tamrel::text {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    // Unsigned matters: where char is signed, a byte such as 0xc3 would be negative and pass the c
    // < 0x20 test.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out += '"';
    return out;
}

}  // namespace tamrel::text
