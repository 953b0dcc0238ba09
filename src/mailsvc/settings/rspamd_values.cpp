/*
 * Reads a key's number from Rspamd settings text and formats scores for writing.
 */
#include "mailsvc/settings/rspamd_values.hpp"

#include <fmt/format.h>

#include "core/text/decimal.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mailsvc {

double parseRspamdValue(std::string_view text, std::string_view key) {
    for (std::string_view line : text::splitOn(text, '\n')) {
        line = text::trimSpace(line);
        // A commented line such as "# reject = 5;" begins with "#", so it never matches.
        if (!line.starts_with(key)) continue;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view value = text::trimSpace(line.substr(eq + 1));
        if (value.ends_with(';')) value.remove_suffix(1);
        double number = 0;
        // An unreadable value does not end the search: "reject = x;" followed by "reject = 15;"
        // gives 15.
        if (text::parseReal(text::trimSpace(value), number)) return number;
    }
    return 0;
}

std::string rspamdScore(double value) {
    return fmt::format("{:.1f}", value);
}

}  // namespace tamrel::mailsvc
