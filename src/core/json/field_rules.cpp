/*
 * Measures one value of a request field against the rules declared with it and words the first
 * breach as an error text, where an empty string means that nothing was broken. Text passes the
 * NUL, length, kind and value-list checks in that order and stops at the first failure, while
 * numbers go through a separate range check. Nothing is kept between calls, and lengths count
 * bytes, so one UTF-8 character may use up several.
 */
#include "core/json/field_rules.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace tamrel {

namespace {

// The longest piece of `text` between separators.
std::size_t longestPiece(std::string_view text, char separator) {
    std::size_t longest = 0;
    while (true) {
        std::size_t end = text.find(separator);
        // For the last piece `end` is npos, and min turns it into the length of what is left.
        // "a.bcd" split at dots measures 1, then 3, and gives 3; an empty text gives 0.
        longest = std::max(longest, std::min(end, text.size()));
        if (end == std::string_view::npos) return longest;
        text.remove_prefix(end + 1);
    }
}

std::size_t kindMaxLength(TextKind kind) {
    switch (kind) {
        case TextKind::password:
            return maxPasswordLength;
        case TextKind::path:
            return maxPathLength;
        case TextKind::domain:
            return maxDomainLength;
        case TextKind::email:
            return maxEmailLength;
        case TextKind::plain:
            break;
    }
    return 0;
}

std::string domainError(std::string_view key, std::string_view domain) {
    // An email needs this check too: "a@" before a domain of 300 bytes makes 302, within the 318
    // allowed for a whole address.
    if (domain.size() > maxDomainLength) {
        return fmt::format("field \"{}\": the domain is longer than {} bytes", key,
                           maxDomainLength);
    }
    if (longestPiece(domain, '.') > maxDomainLabelLength) {
        return fmt::format("field \"{}\" has a domain label longer than {} bytes", key,
                           maxDomainLabelLength);
    }
    return {};
}

std::string kindError(std::string_view key, std::string_view text, TextKind kind) {
    switch (kind) {
        case TextKind::password:
            if (text.find_first_of("\r\n") != std::string_view::npos) {
                return fmt::format("field \"{}\" must not contain a line break", key);
            }
            return {};
        case TextKind::path:
            if (longestPiece(text, '/') > maxPathNameLength) {
                return fmt::format("field \"{}\" has a file name longer than {} bytes", key,
                                   maxPathNameLength);
            }
            return {};
        case TextKind::domain:
            return domainError(key, text);
        case TextKind::email: {
            std::size_t at = text.rfind('@');
            if (at == std::string_view::npos) return domainError(key, text);
            if (at > maxEmailLocalLength) {
                return fmt::format("field \"{}\" has a local part longer than {} bytes", key,
                                   maxEmailLocalLength);
            }
            return domainError(key, text.substr(at + 1));
        }
        case TextKind::plain:
            break;
    }
    return {};
}

}  // namespace

std::string textRuleError(std::string_view key, std::string_view text, const FieldRules& rules) {
    if (!rules.nulCheckedByRoute && text.find('\0') != std::string_view::npos) {
        return fmt::format("field \"{}\" must not contain a NUL character", key);
    }
    // A length declared with the field takes the place of the kind's bound; with 0 from both, the
    // length is not checked.
    std::size_t bound = rules.maxLength != 0 ? rules.maxLength : kindMaxLength(rules.kind);
    if (bound != 0 && text.size() > bound) {
        return fmt::format("field \"{}\" is longer than {} bytes", key, bound);
    }
    if (auto broken = kindError(key, text, rules.kind); !broken.empty()) return broken;
    if (!rules.allowed.empty() && !text.empty() &&
        std::find(rules.allowed.begin(), rules.allowed.end(), text) == rules.allowed.end()) {
        return fmt::format("field \"{}\" must be one of: {}", key, fmt::join(rules.allowed, ", "));
    }
    return {};
}

std::string rangeRuleError(std::string_view key, double value, const FieldRules& rules) {
    if (!rules.ranged || (value >= rules.low && value <= rules.high)) return {};
    // atMost and atLeast fill the side they leave open with the extreme double, so finding it here
    // picks a wording without that bound.
    if (rules.low == std::numeric_limits<double>::lowest()) {
        return fmt::format("field \"{}\" must be at most {}", key, rules.high);
    }
    if (rules.high == std::numeric_limits<double>::max()) {
        return fmt::format("field \"{}\" must be at least {}", key, rules.low);
    }
    return fmt::format("field \"{}\" must be between {} and {}", key, rules.low, rules.high);
}

}  // namespace tamrel
