#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

// Postfix looks a full address up in the alias map before its domain's catch-all ("@<domain>"),
// so every mailbox of a domain with a catch-all needs an identity line "<address> <address>" or
// the catch-all takes its mail. Keys are compared in lower case, as Postfix compares them.

struct CatchAllFiles {
    std::string aliases = virtualAliasesFile;
    std::string mailboxes = virtualMailboxUsersFile;
};

// Writes the missing identity lines of `domain`'s mailboxes (not those of its sub-domains) and
// rebuilds the alias map when it added one. Nothing to do when the domain has no catch-all. A
// failed append ends it with that error; the lines before it stay. Callers hold mailFileLock.
Result<void> ensureCatchAllMailboxProtection(std::string_view domain,
                                             const CatchAllFiles& files = {});

// The start-up pass: protects the mailboxes of every domain with a catch-all, once per domain,
// under mailFileLock, then lets Postfix check the result. Every problem is a warning.
void MigrateCatchAllMailboxProtection();

}  // namespace tamrel::mail
