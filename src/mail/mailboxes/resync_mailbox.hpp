#pragma once

#include <stop_token>

#include "mail/mailboxes/mailbox_answer.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

// Makes Dovecot rebuild the mailbox's indexes and subscribes every folder anew. The old
// subscriptions file goes only once the folders have been listed, so a failed listing leaves the
// mailbox as it was (and answers 500). Takes no lock: only the mailbox's own maildir changes,
// through Dovecot's tools. The runs end with the request.
MailboxAnswer forceResyncMailbox(const MailboxKey& key, std::stop_token stop);

// Removes the "subscriptions" file of the mailbox's maildir through a handle that follows no link.
void removeStaleSubscriptions(const MailboxKey& key);

}  // namespace tamrel::mail
