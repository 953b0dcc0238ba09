#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

struct ChangePasswordRequest {
    std::string Password;
    std::string PasswordHash;
    static constexpr auto fields() {
        using R = ChangePasswordRequest;
        return std::tuple{field("password", &R::Password).password(),
                          field("password_hash", &R::PasswordHash).password()};
    }
};

struct UpdateMailboxQuotaRequest {
    std::int64_t QuotaMB = 0;
    static constexpr auto fields() {
        return std::tuple{requiredField("quota_mb", &UpdateMailboxQuotaRequest::QuotaMB)};
    }
};

// The two changes of a mailbox's user line, under mailFileLock with a snapshot that is put back
// when Dovecot refuses the result; Dovecot is reloaded after. Neither touches the Postfix maps.

// A new hash in the line, every other field kept; the groupware row follows.
MailboxAnswer changeMailboxPassword(const MailboxKey& key, const ChangePasswordRequest& req,
                                    std::stop_token stop);

// The line written anew with its stored hash and the quota field for `quotaMB`; `sent` is the
// address as the answer echoes it.
MailboxAnswer updateMailboxQuota(const MailboxKey& key, std::string_view sent,
                                 std::int64_t quotaMB);

}  // namespace tamrel::mail
