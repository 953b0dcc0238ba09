/*
 * Both changes rewrite one line of the Dovecot user file and follow the same path: take the lock,
 * find the mailbox, build the new line, hand it to changeUserLine, then reload Dovecot. A missing
 * mailbox, a refused password or a bad quota is answered before anything is written. Once the new
 * line is accepted the change stands, and a failed reload is logged without altering the 200
 * answer.
 */
#include "mail/mailboxes/change_mailbox.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "mail/dovecot_users.hpp"
#include "mail/groupware_users.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/password_hash.hpp"
#include "mail/map_change.hpp"
#include "mail/quota_field.hpp"

namespace tamrel::mail {

namespace {

// Replaces the address's line of the Dovecot user file with `line` and lets Dovecot judge it; a
// refusal puts the file back. `failed` and `message` are the log line and the answer's text of a
// failed write; `after` names the change in the log.
std::optional<MailboxAnswer> changeUserLine(const std::string& address, const std::string& line,
                                            std::string_view failed, std::string_view message,
                                            std::string_view after) {
    // The write step returns an answer to stop with and nullopt to go on to the check. Whatever
    // comes back from applyMapChange is passed up as it is, so callers treat an empty result as
    // success.
    return applyMapChange({
        .write = [&]() -> std::optional<MailboxAnswer> {
            if (auto replaced = replaceLineInFile(dovecotUsersFile, address, line); !replaced) {
                logError(failed, {{"error", replaced.error()}, {"email", address}});
                return failure(500, replaced.error().text(), std::string(message));
            }
            return std::nullopt;
        },
        .checks = {dovecotAccepts(after)},
    });
}

// Called after the new line has been written and accepted, so a failure here does not undo the
// change.
void reloadDovecot(std::string_view after) {
    if (auto reloaded = runDovecotReload(); !reloaded) {
        logError(fmt::format("dovecot reload failed after {}", after),
                 {{"error", reloaded.error()}});
    }
}

}  // namespace

MailboxAnswer changeMailboxPassword(const MailboxKey& key, const ChangePasswordRequest& req,
                                    std::stop_token stop) {
    const std::string& address = key.address;
    // Held until the function returns: the new line is built from the file's present content, and
    // another change under this lock between that read and the replacement would be lost.
    std::lock_guard lock(mailFileLock);
    if (!existsInFile(dovecotUsersFile, address)) {
        return failure(404, "mailbox not found", "Postfach nicht gefunden");
    }
    // A refusal status of 0 means the hash can be used; any other status is already the finished
    // answer.
    MailboxHash hash = mailboxHash(req.Password, req.PasswordHash, address);
    if (hash.refusal.status != 0) return hash.refusal;
    const std::string line = buildDovecotUserLine(dovecotUsersFile, address, hash.hash);
    if (auto refused =
            changeUserLine(address, line, "failed to update dovecot users",
                           "Passwort konnte nicht aktualisiert werden", "password change")) {
        return *refused;
    }
    reloadDovecot("password change");
    // Its outcome is not looked at here, so the password change is answered as done whatever
    // becomes of the groupware row.
    resyncSOGoUserIfPresent(stop, address);
    logInfo("mailbox password changed", {{"email", address}});
    return {.status = 200, .message = "Passwort erfolgreich geändert"};
}

MailboxAnswer updateMailboxQuota(const MailboxKey& key, std::string_view sent,
                                 std::int64_t quotaMB) {
    // Creation turns a quota below 1 into the default, but here it is refused: 0 gives a 512 MiB
    // mailbox there and a 400 here.
    if (quotaMB < 1) return failure(400, "quota_mb must be > 0", "Quota muss größer als 0 sein");
    const std::string& address = key.address;
    std::lock_guard lock(mailFileLock);
    auto hash = readDovecotHash(address);
    if (!hash) {
        // Only a missing entry is a 404. Other read errors answer 500, so that an unreadable file
        // is not taken for a mailbox that does not exist.
        if (errorIs(hash.error(), ErrorCode::notFound)) {
            return failure(404, "mailbox not found", "Postfach nicht gefunden");
        }
        logError("failed to read dovecot hash for quota update",
                 {{"error", hash.error()}, {"email", address}});
        return failure(500, hash.error().text(), "Dovecot-Eintrag konnte nicht gelesen werden");
    }
    // The six colons after the hash leave the uid, gid, gecos, home and shell fields of the
    // passwd-file line empty, which puts the quota in the extra fields. Only the hash is carried
    // over from the old line.
    const std::string line =
        fmt::format("{}:{}::::::{}", address, *hash, dovecotQuotaField(quotaMB));
    if (auto refused = changeUserLine(address, line, "failed to update dovecot quota",
                                      "Quota konnte nicht aktualisiert werden", "quota update")) {
        return *refused;
    }
    reloadDovecot("quota update");
    logInfo("mailbox quota updated", {{"email", address}, {"quota_mb", quotaMB}});
    return {.status = 200,
            .data = Json{{"email", sent}, {"quota_mb", quotaMB}},
            .message = "Quota erfolgreich aktualisiert"};
}

}  // namespace tamrel::mail
