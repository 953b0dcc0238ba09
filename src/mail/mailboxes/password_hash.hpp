#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// Whether a caller's ready hash may stand in Dovecot's user file: a scheme in braces first
// ("{" alone passes), no colon, carriage return, line feed or NUL (it is one field of a
// colon-separated line), and not one of the schemes that keep the password in the clear (PLAIN,
// CLEAR, CLEARTEXT, PLAIN-TRUNC, with or without an encoding suffix such as ".B64"): the user
// file and the groupware table must never hold a clear password.
bool isAcceptedPasswordHash(std::string_view hash);

// The hash a mailbox route stores: the caller's accepted hash, else a new SHA512-CRYPT hash of
// the clear password. The refusals are the routes' answers (400 for a refused hash or a missing
// password, 500 when no hash could be made, logged with "email").
struct MailboxHash {
    std::string hash;
    MailboxAnswer refusal;  // status 0 when `hash` holds the hash
};
MailboxHash mailboxHash(std::string_view password, std::string_view passwordHash,
                        std::string_view address);

}  // namespace tamrel::mail
