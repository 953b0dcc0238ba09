/*
 * Turns free address text into clean lists: splitAddressText cuts and lowers the pieces, and
 * parseRecipientList checks them and joins them for an alias line.
 */
#include "mail/forwarders/recipient_list.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "mail/mail_address.hpp"

namespace tamrel::mail {

std::vector<std::string> splitAddressText(std::string_view text) {
    std::vector<std::string> pieces;
    for (std::string_view piece : text::splitFields(text, " \t\r\n,;")) {
        pieces.push_back(text::toLowerAscii(piece));
    }
    return pieces;
}

std::optional<std::string> parseRecipientList(std::string_view text) {
    std::vector<std::string> addresses;
    for (std::string& piece : splitAddressText(text)) {
        if (!isValidEmail(piece)) return std::nullopt;
        if (std::ranges::find(addresses, piece) == addresses.end()) {
            addresses.push_back(std::move(piece));
        }
    }
    if (addresses.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(addresses, ", "));
}

}  // namespace tamrel::mail
