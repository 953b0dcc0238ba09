#pragma once

#include <string_view>

#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// Deletes a mailbox: its map line and user line, judged by Postfix and Dovecot and put back when
// either refuses, then its home. Domain lines, alias lines and the groupware row stay. An address
// without a mailbox answers 200 as well. Under mailFileLock.
MailboxAnswer deleteMailbox(std::string_view sent);

}  // namespace tamrel::mail
