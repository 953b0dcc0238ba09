/*
 * Decodes percent-encoding and splits queries. parseQuery cuts the raw text at "&" and "=" before
 * decoding each half, so an encoded %26 or %3D stays inside its key or value.
 */
#include "core/http/request_target.hpp"

#include "core/text/ascii.hpp"

namespace tamrel::http {

std::string percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Both digits must exist: a "%4" at the end is copied as it is. "%41" gives 4 * 16 + 1 =
        // 65, "A".
        if (c == '%' && i + 2 < text.size()) {
            int hi = text::hexDigitValue(text[i + 1]);
            int lo = text::hexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plusIsSpace && c == '+' ? ' ' : c);
    }
    return out;
}

void parseQuery(std::string_view raw, std::vector<std::pair<std::string, std::string>>& out) {
    while (!raw.empty()) {
        std::size_t amp = raw.find('&');
        std::string_view pair = raw.substr(0, amp);
        raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
        if (pair.empty()) continue;
        // Only the first "=" splits: "a=b=c" gives "a" and "b=c", while "a" alone gets an empty
        // value.
        std::size_t eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
        out.emplace_back(percentDecode(key, true), percentDecode(value, true));
    }
}

}  // namespace tamrel::http
