#pragma once

#include <optional>
#include <string_view>

namespace tamrel::mail {

// The one check of a mail address: at most 64 characters of letters, digits and "._%+-" before
// the only "@", at most 253 letters, digits, dots and hyphens after it, 320 at most in all, and
// neither part "." nor "..". Nothing else passes: no line break, colon, blank or slash.
bool isValidEmail(std::string_view address);

struct EmailParts {
    std::string_view domain;
    std::string_view localPart;
};

// The address split at its last "@", as it stands (no change of case): "a@b@c" gives the local
// part "a@b". Nothing when there is no "@" or it is the first or the last character.
std::optional<EmailParts> splitEmail(std::string_view address);

}  // namespace tamrel::mail
