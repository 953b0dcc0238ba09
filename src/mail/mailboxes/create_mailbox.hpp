#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

struct CreateMailboxRequest {
    std::string Email;
    std::string Password;
    std::string PasswordHash;
    std::int64_t QuotaMB = 0;
    static constexpr auto fields() {
        using R = CreateMailboxRequest;
        return std::tuple{
            requiredField("email", &R::Email).email(), field("password", &R::Password).password(),
            field("password_hash", &R::PasswordHash).password(), field("quota_mb", &R::QuotaMB)};
    }
};

// A quota below 1 MiB (or none) means 512 MiB.
inline std::int64_t mailboxQuotaOrDefault(std::int64_t quotaMB) {
    return quotaMB < 1 ? 512 : quotaMB;
}

// Creates a mailbox: its domain lines, map line, user line and home, the map rebuilt, judged by
// Postfix and Dovecot, and put back when a domain table or the map cannot be built or either
// refuses (only a home this call made is removed); then the standard folders, the catch-all
// protection and the groupware row. All under mailFileLock; a creation killed before its checks
// passed is rolled back from its intent record (mailbox_intent.hpp).
MailboxAnswer createMailbox(const CreateMailboxRequest& req, std::stop_token stop);

// Creates and subscribes Sent, Trash, Drafts and Junk in one doveadm run; a failure (a folder
// that exists already) is only logged.
void createMailboxSpecialFolders(const std::string& address);

}  // namespace tamrel::mail
