#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "core/error/error.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

// Mailbox homes under /var/vmail. vmail (and Dovecot acting for mail users) can write the tree,
// so root reaches a home only through handles opened from /var/vmail that never follow a link.

// Makes the domain directory and the home with `mode` where they are missing (and /var/vmail as
// the storage set-up does, when even that is missing). True when this call made the home; a home
// left over from an earlier mailbox is taken over as it is. Failure: "mkdir <path>: <reason>", or
// a link on the way.
Result<bool> makeMailboxHome(const MailboxKey& key, mode_t mode);

// Gives the home and everything in it to vmail and, when given, sets the home's mode; then the
// domain directory's owner and, when given, its mode. Failures are ignored: the mailbox works or
// fails at its first use, as it would after a chown run by hand.
void handHomeToVmail(const MailboxKey& key, std::optional<mode_t> homeMode,
                     std::optional<mode_t> domainMode);

// Removes the home with everything in it; a link inside is removed, never followed. A missing
// home counts as removed.
Result<void> removeMailboxHome(const MailboxKey& key);

// The bytes of everything in the home that is not a directory, each entry as itself (a link
// counts with its own size). Entries that cannot be read are left out; a missing home gives 0.
// The walk keeps one directory open at a time, however deep the tree.
std::int64_t mailboxHomeBytes(const MailboxKey& key);

}  // namespace tamrel::mail
