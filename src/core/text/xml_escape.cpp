/*
 * Both escapers run one loop over the bytes and differ only in how quotes are treated.
 */
#include "core/text/xml_escape.hpp"

namespace tamrel::text {

namespace {

// `quotes` governs the apostrophe as well as the double quote. Without it the result suits element
// text, not an attribute value.
std::string escapeMarkup(std::string_view text, bool quotes) {
    std::string out;
    // Enough for a text without special characters; entities make the string grow.
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += quotes ? "&quot;" : "\"";
                break;
            case '\'':
                out += quotes ? "&apos;" : "'";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string xmlEscape(std::string_view text) {
    return escapeMarkup(text, true);
}

std::string plistEscape(std::string_view text) {
    return escapeMarkup(text, false);
}

}  // namespace tamrel::text
