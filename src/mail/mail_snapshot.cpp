/*
 * Captures the mail files before a change and puts them back through the shared snapshot helpers.
 */
#include "mail/mail_snapshot.hpp"

#include "mail/mail_paths.hpp"

namespace tamrel::mail {

void MailSnapshot::restore() const {
    restoreSnapshot(files_);
}

MailSnapshot takeMailSnapshot() {
    return MailSnapshot(
        snapshotFiles({virtualMailboxUsersFile, dovecotUsersFile, virtualAliasesFile}));
}

}  // namespace tamrel::mail
