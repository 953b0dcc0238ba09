/*
 * Deletion runs in two stages: the two table lines go first, as a change that can be put back, and
 * the home goes only after the rebuilt map and both configuration checks have passed. An intent
 * record is opened before the first removal and finished on both ways out, refusal and success.
 * Failures after the checks are logged and do not change the answer.
 */
#include "mail/mailboxes/delete_mailbox.hpp"

#include <mutex>

#include "core/log/log.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_home.hpp"
#include "mail/mailboxes/mailbox_intent.hpp"
#include "mail/mailboxes/mailbox_key.hpp"
#include "mail/map_change.hpp"

namespace tamrel::mail {

MailboxAnswer deleteMailbox(std::string_view sent) {
    auto key = mailboxKey(sent);
    if (!key) return failure(400, "invalid email address", "Ungültige E-Mail-Adresse");
    const std::string& address = key->address;

    std::lock_guard lock(mailFileLock);
    // Comes before the new record is opened, so that a change of this address left half done is
    // settled first and this deletion starts from a settled state.
    settleUnfinishedMailboxChange(address);
    // A kill from here until the checks pass leaves this record, and the deletion is finished at
    // the next start or the next change of the address.
    auto record = beginMailboxDeletion(*key);
    if (!record) {
        logError("failed to record mailbox deletion",
                 {{"error", record.error()}, {"email", address}});
        return failure(500, record.error().text(),
                       "Eintrag konnte nicht aus virtual_mailbox_users entfernt werden");
    }
    // Every failure after the first change puts both lines back, so the mailbox stays whole: its
    // user never logs in to a mailbox whose mail Postfix rejects.
    bool mapLineRemoved = false;
    auto write = [&]() -> std::optional<MailboxAnswer> {
        if (auto removed = removeLineFromFile(virtualMailboxUsersFile, address); !removed) {
            logError("failed to remove from virtual_mailbox_users",
                     {{"error", removed.error()}, {"email", address}});
            return failure(500, removed.error().text(),
                           "Eintrag konnte nicht aus virtual_mailbox_users entfernt werden");
        }
        // Set only once the line is really gone; the put-back step reads it to decide whether the
        // map has to be built again.
        mapLineRemoved = true;
        if (auto removed = removeLineFromFile(dovecotUsersFile, address); !removed) {
            logError("failed to remove from dovecot users, rolling back",
                     {{"error", removed.error()}, {"email", address}});
            return failure(500, removed.error().text(),
                           "Eintrag konnte nicht aus dovecot users entfernt werden");
        }
        return std::nullopt;
    };
    auto refused = applyMapChange({
        .write = write,
        .checks = {mailboxMapRebuilt("mailbox delete"), postfixAccepts("mailbox delete"),
                   dovecotAccepts("mailbox delete")},
        .afterPutBack =
            [&](bool) {
                // Putting the text file back does not renew the map built from it. If the user
                // line's removal or a later check fails, the map may already lack the address, so
                // it is rebuilt from the restored text. If the map line's own removal failed, no
                // rebuild is asked for.
                if (mapLineRemoved) (void)runPostmap(virtualMailboxUsersFile);
            },
    });
    if (refused) {
        // The deletion was refused and its lines were put back, so the record must not stay: it
        // would have the deletion finished later, although the caller was told that it failed.
        record->finish();
        return *refused;
    }
    if (auto reloaded = runDovecotReload(); !reloaded) {
        logError("dovecot reload failed after mailbox delete", {{"error", reloaded.error()}});
    }
    // Removed mail cannot be put back as the lines can, so this waits until nothing can refuse the
    // deletion any more.
    if (auto removed = removeMailboxHome(*key); !removed) {
        logWarn("failed to remove maildir", {{"error", removed.error()}, {"path", key->home()}});
    }
    // Finished only after the home removal, so a kill during that removal still leaves the record.
    record->finish();
    logInfo("mailbox deleted", {{"email", address}});
    return {.status = 200, .message = "Postfach erfolgreich gelöscht"};
}

}  // namespace tamrel::mail
