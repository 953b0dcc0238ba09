/*
 * Splits and checks mail addresses; the check builds on the split and on two shared patterns.
 */
#include "mail/mail_address.hpp"

#include <re2/re2.h>

#include "core/patterns/patterns.hpp"

namespace tamrel::mail {

namespace {

// The parts of an address become directory names (<domain>/<local part>), where these two would
// lead to another directory.
bool isDotName(std::string_view part) {
    return part == "." || part == "..";
}

}  // namespace

bool isValidEmail(std::string_view address) {
    if (!RE2::PartialMatch(address, patterns::emailAddressPattern()) ||
        !RE2::PartialMatch(address, patterns::emailCharsPattern())) {
        return false;
    }
    auto parts = splitEmail(address);
    return parts && !isDotName(parts->localPart) && !isDotName(parts->domain);
}

// The parts are views into `address`, which must outlive them.
std::optional<EmailParts> splitEmail(std::string_view address) {
    size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return std::nullopt;
    return EmailParts{.domain = address.substr(at + 1), .localPart = address.substr(0, at)};
}

}  // namespace tamrel::mail
