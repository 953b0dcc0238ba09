/*
 * Converts between customer names and slice unit names in both directions. customerSliceName wraps
 * the escaped name in prefix and suffix; customerFromSliceName strips them, unescapes the rest and
 * escapes it again to compare. Both directions share keptAsIs, so a change to its set changes
 * which existing slice names are recognised.
 */
#include "core/systemd/customer_slice_name.hpp"

#include <fmt/format.h>

#include "core/text/ascii.hpp"

namespace tamrel::systemd {

namespace {

constexpr std::string_view slicePrefix = "tamrel-";
constexpr std::string_view sliceSuffix = ".slice";

bool keptAsIs(unsigned char c, bool leading) {
    if (c == '.') return !leading;
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' ||
           c == '_';
}

}  // namespace

std::string systemdEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (keptAsIs(c, i == 0)) {
            out.push_back(static_cast<char>(c));
        } else {
            // `c` is unsigned, so a byte such as 0xc3 is written as two digits, "\xc3", and not as
            // a negative number.
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
        }
    }
    return out;
}

std::optional<std::string> systemdUnescape(std::string_view escaped) {
    std::string out;
    out.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size();) {
        char c = escaped[i];
        if (c != '\\') {
            // A raw character must be one the escaping keeps; the "-" in "web-1" ends here.
            if (!keptAsIs(static_cast<unsigned char>(c), i == 0)) return std::nullopt;
            out.push_back(c);
            ++i;
            continue;
        }
        // Four characters must remain from the backslash on; this test comes first, so the reads
        // below stay inside the text.
        if (i + 4 > escaped.size() || escaped[i + 1] != 'x') return std::nullopt;
        int high = text::hexDigitValue(escaped[i + 2]);
        int low = text::hexDigitValue(escaped[i + 3]);
        if (high < 0 || low < 0) return std::nullopt;
        // For "\x2d" this is 2 * 16 + 13 = 45, the "-".
        out.push_back(static_cast<char>(high * 16 + low));
        i += 4;
    }
    return out;
}

std::string customerSliceName(std::string_view user) {
    std::string name(slicePrefix);
    name += systemdEscape(user);
    name += sliceSuffix;
    return name;
}

std::optional<std::string> customerFromSliceName(std::string_view sliceName) {
    if (!sliceName.starts_with(slicePrefix) || !sliceName.ends_with(sliceSuffix)) {
        return std::nullopt;
    }
    // Prefix and suffix cannot overlap, since no tail of "tamrel-" begins with ".", so both cuts
    // stay within the name.
    sliceName.remove_prefix(slicePrefix.size());
    sliceName.remove_suffix(sliceSuffix.size());
    if (sliceName.empty()) return std::nullopt;
    auto user = systemdUnescape(sliceName);
    // Only the canonical spelling counts, so "web-1" (a slice nested below "web") or an
    // upper-case "\x2D" never passes for a customer.
    if (!user || systemdEscape(*user) != sliceName) return std::nullopt;
    return user;
}

}  // namespace tamrel::systemd
