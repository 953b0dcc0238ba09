#pragma once

#include "core/error/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::mail {

// The restricted-list map after setting the allowed senders of `list`: the header line, every
// other list's entry line of `oldText` as it stands and in its order (blank and comment lines
// dropped), then the list's entry, "<list> <senders joined by ",">", when `senders` names at
// least one valid address. The list and the senders are lowered; invalid senders are dropped and
// repeats kept. Nothing when the list address is empty.
std::optional<std::string> restrictedListMapText(std::optional<std::string_view> oldText,
                                                 std::string_view list, std::string_view senders);

// Rewrites restrictedListsMap with restrictedListMapText, aside and
// renamed so Rspamd never reads half a map, keeping the file's owner and mode (0644 when new).
// A failure leaves the map as it was. Callers hold mailFileLock.
Result<void> setRestrictedListMap(std::string_view list, std::string_view senders);

}  // namespace tamrel::mail
