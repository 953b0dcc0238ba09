#include "mail/mailboxes/delete_mailbox.hpp"

#include <mutex>

#include "core/log/log.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mail_snapshot.hpp"
#include "mail/mailboxes/mailbox_home.hpp"
#include "mail/mailboxes/mailbox_key.hpp"
#include "mail/mailboxes/service_checks.hpp"

namespace tamrel::mail {

MailboxAnswer deleteMailbox(std::string_view sent) {
    auto key = mailboxKey(sent);
    if (!key) return failure(400, "invalid email address", "Ungültige E-Mail-Adresse");
    const std::string& address = key->address;

    std::lock_guard lock(mailFileLock);
    const MailSnapshot snapshot = takeMailSnapshot();
    if (auto removed = removeLineFromFile(virtualMailboxUsersFile, address); !removed) {
        logError("failed to remove from virtual_mailbox_users",
                 {{"error", removed.error()}, {"email", address}});
        return failure(500, removed.error().text(),
                       "Eintrag konnte nicht aus virtual_mailbox_users entfernt werden");
    }
    if (auto removed = removeLineFromFile(dovecotUsersFile, address); !removed) {
        logError("failed to remove from dovecot users",
                 {{"error", removed.error()}, {"email", address}});
        return failure(500, removed.error().text(),
                       "Eintrag konnte nicht aus dovecot users entfernt werden");
    }
    if (auto mapped = runPostmap(virtualMailboxUsersFile); !mapped) {
        logError("postmap failed after mailbox delete", {{"error", mapped.error()}});
    }
    auto rollBack = [&] {
        snapshot.restore();
        (void)runPostmap(virtualMailboxUsersFile);
    };
    if (auto valid = checkPostfixSettled(); !valid) {
        logError("postfix validation failed after mailbox delete, rolling back",
                 {{"error", valid.error()}});
        rollBack();
        return failure(500, valid.error().text(),
                       "Postfix-Configuration ungültig — Änderung zurückgesetzt");
    }
    if (auto valid = checkDovecotSettled(); !valid) {
        logError("dovecot validation failed after mailbox delete, rolling back",
                 {{"error", valid.error()}});
        rollBack();
        return failure(500, valid.error().text(),
                       "Dovecot-Configuration ungültig — Änderung zurückgesetzt");
    }
    if (auto reloaded = runDovecotReload(); !reloaded) {
        logError("dovecot reload failed after mailbox delete", {{"error", reloaded.error()}});
    }
    if (auto removed = removeMailboxHome(*key); !removed) {
        logWarn("failed to remove maildir", {{"error", removed.error()}, {"path", key->home()}});
    }
    logInfo("mailbox deleted", {{"email", address}});
    return {.status = 200, .message = "Postfach erfolgreich gelöscht"};
}

}  // namespace tamrel::mail
