#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// Team mailboxes: a folder of one mailbox (the owner) opened to other mailboxes (the members)
// through Dovecot's ACLs and its shared namespace, which needs Dovecot 2.4.

struct sharedFolderRequest {
    std::string Owner;
    std::string Folder;
    std::string Member;
    std::string Rights;
    static constexpr auto fields() {
        using R = sharedFolderRequest;
        return std::tuple{requiredField("owner", &R::Owner), requiredField("folder", &R::Folder),
                          field("member", &R::Member), field("rights", &R::Rights)};
    }

    // The owner passes isValidEmail and the folder is 1 to 64 letters, digits, blanks, "_" and
    // "-", not beginning with "-" (it reaches doveadm as an argument after the owner, where it
    // must never read as an option).
    bool validOwnerFolder() const;
};

// The Dovecot ACL rights of a tier ("full" or "read", exact case); else "unknown rights tier
// \"<tier>\"".
Result<std::vector<std::string>> sharedMailboxRights(std::string_view tier);

// The managed snippet that switches ACLs and the shared namespace on (Dovecot 2.4 syntax).
extern const std::string_view sharedMailboxSnippet;

// Makes sure Dovecot shares folders: refuses a Dovecot older than 2.4, makes /var/vmail/db for
// the sharing dictionary, and writes the snippet when it differs, checked with "doveconf -n" (a
// refused snippet puts the previous one back) and followed by a restart of Dovecot. Concurrent
// grants take their turns: the step holds the Dovecot configuration lock throughout.
Result<void> ensureSharedMailboxSupport(std::stop_token stop);

MailboxAnswer grantSharedMailboxAccess(const sharedFolderRequest& req, std::stop_token stop);
MailboxAnswer revokeSharedMailboxAccess(const sharedFolderRequest& req, std::stop_token stop);
MailboxAnswer deleteSharedFolder(const sharedFolderRequest& req, std::stop_token stop);

}  // namespace tamrel::mail
