#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

// The mailboxes of a storage server: only Dovecot's user file and the homes; the Postfix maps
// live on the gateway. Each change holds mailFileLock; there is no configuration check.

struct StorageCreateMailboxRequest {
    std::string Email;
    std::string Password;
    std::int64_t QuotaMB = 0;
    static constexpr auto fields() {
        using R = StorageCreateMailboxRequest;
        return std::tuple{requiredField("email", &R::Email).email(),
                          requiredField("password", &R::Password).password(),
                          field("quota_mb", &R::QuotaMB)};
    }
};

struct StoragePasswordRequest {
    std::string Password;
    static constexpr auto fields() {
        return std::tuple{requiredField("password", &StoragePasswordRequest::Password).password()};
    }
};

// The user line and a home of mode 0750, the line taken back when the home cannot be made.
MailboxAnswer createStorageMailbox(const StorageCreateMailboxRequest& req);
// The user line and the home, whatever of them exists; 200 also when nothing did.
MailboxAnswer deleteStorageMailbox(const MailboxKey& key);
// A new hash, the quota part of the old line kept (512 MiB when it had none).
MailboxAnswer changeStoragePassword(const MailboxKey& key, std::string_view password);
// The line written anew with the stored hash and the new quota field.
MailboxAnswer updateStorageQuota(const MailboxKey& key, std::string_view sent,
                                 std::int64_t quotaMB);

// The quota part of `address`'s line: from "userdb_quota_storage_size" (or, when the line has
// none, "userdb_quota_rule") to the end of the line; "" when no line of the address has one.
std::string readDovecotQuota(std::string_view address,
                             const std::string& usersFile = dovecotUsersFile);

}  // namespace tamrel::mail
