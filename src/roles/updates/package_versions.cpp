/*
 * Extracts versions from apt-cache policy text and orders versions by number, so that a caller can
 * pick the higher of several candidates.
 */
#include "roles/updates/package_versions.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::roles {

AptPolicy parseAptPolicy(std::string_view policy) {
    AptPolicy out;
    auto valueOf = [](std::string_view rest) {
        rest = text::trimSpace(rest);
        return rest == "(none)" ? std::string() : std::string(rest);
    };
    for (std::string_view line : text::splitOn(policy, '\n')) {
        line = text::trimSpace(line);
        // Both labels are 10 characters long, hence the same offset below. They are matched in
        // English, so the command has to run in the C locale.
        if (line.starts_with("Installed:")) {
            out.installed = valueOf(line.substr(10));
        } else if (line.starts_with("Candidate:")) {
            out.candidate = valueOf(line.substr(10));
        }
    }
    return out;
}

namespace {

// The leading decimal number of a version part; saturates instead of overflowing.
std::uint64_t leadingNumberOf(std::string_view part) {
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') break;
        // Below the limit, value * 10 + 9 still fits. A saturated value stays above the limit, so
        // further digits leave it at the maximum.
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX : value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

// "1.10" is above "1.9" because 10 and 9 are compared as numbers, and "1.2" equals "1.2.0". Text
// after a part's digits is ignored, so "1.2.3-1" and "1.2.3-2" compare as equal.
int compareVersions(std::string_view a, std::string_view b) {
    std::vector<std::string_view> left = text::splitOn(a, '.');
    std::vector<std::string_view> right = text::splitOn(b, '.');
    for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        std::uint64_t x = i < left.size() ? leadingNumberOf(left[i]) : 0;
        std::uint64_t y = i < right.size() ? leadingNumberOf(right[i]) : 0;
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace tamrel::roles
