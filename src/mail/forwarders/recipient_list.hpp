#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrel::mail {

// The pieces of an address text split at blanks, tabs, line breaks, commas and semicolons, each
// trimmed and in lower case; runs of separators give no empty pieces.
std::vector<std::string> splitAddressText(std::string_view text);

// A forwarder's destination list: the addresses of `text` in lower case, each valid by
// isValidEmail, repeats dropped (the first place kept), joined by ", ". Nothing when one piece is
// not an address or there is none.
std::optional<std::string> parseRecipientList(std::string_view text);

}  // namespace tamrel::mail
