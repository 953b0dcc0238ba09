/*
 * Brings a zone name to one spelling and judges whether that spelling may be used; zoneNameAllowed
 * expects the result of canonicalZone and refuses a name without the final dot.
 */
#include "certdns/dns/zone_name.hpp"

#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

namespace {

bool labelCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

}  // namespace

std::string canonicalZone(std::string_view name) {
    std::string zone = text::toLowerAscii(text::trimSpace(name));
    if (!zone.ends_with('.')) zone.push_back('.');
    return zone;
}

bool zoneNameAllowed(std::string_view canonical) {
    if (!canonical.ends_with('.')) return false;
    // The final dot goes before the split, or it would leave an empty last label; "a..b." is still
    // refused for the empty label in its middle.
    canonical.remove_suffix(1);
    if (canonical.empty()) return false;
    for (std::string_view label : text::splitOn(canonical, '.')) {
        if (label.empty() || label.front() == '-') return false;
        for (char c : label) {
            if (!labelCharacter(c)) return false;
        }
    }
    return true;
}

}  // namespace tamrel::certdns
