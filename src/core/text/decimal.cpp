#include "core/text/decimal.hpp"

#include <charconv>

namespace tamrel::text {

namespace {

// `text` without a leading "+", which std::from_chars does not take; false when nothing usable
// is left ("", "+", "+-1").
bool dropPlus(std::string_view& text) {
    const bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    return !text.empty() && !(plus && text.starts_with('-'));
}

}  // namespace

bool parseDecimal(std::string_view text, std::int64_t& out) {
    if (!dropPlus(text)) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool parseReal(std::string_view text, double& out) {
    if (!dropPlus(text)) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace tamrel::text
