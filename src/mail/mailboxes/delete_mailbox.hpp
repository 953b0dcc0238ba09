#pragma once

#include <string_view>

#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// Deletes a mailbox: its map line and user line, the map rebuilt, judged by Postfix and Dovecot;
// both lines are put back when a removal, the map or a check fails. Then its home. Domain lines,
// alias lines and the groupware row stay. An address without a mailbox answers 200 as well.
// Under mailFileLock; a deletion killed part-way is finished from its intent record.
MailboxAnswer deleteMailbox(std::string_view sent);

}  // namespace tamrel::mail
