/*
 * Journals a mailbox creation or deletion before it starts and repairs one that was left
 * unfinished. The begin functions record the address, its two parts and, for a creation, what
 * stood beforehand. The settle functions fetch leftover records by kind and pass each to a
 * rollback or a completion. Both repairs take lines out first and then rebuild the map, and a
 * record is dropped only when its steps succeeded, so the same steps may run again for one record.
 */
#include "mail/mailboxes/mailbox_intent.hpp"

#include <sys/stat.h>

#include <mutex>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_home.hpp"

namespace tamrel::mail {

namespace {

Json mailboxJson(const MailboxKey& key) {
    return Json{{"address", key.address}, {"domain", key.domain}, {"local_part", key.localPart}};
}

size_t userLinesOf(const std::string& address) {
    size_t count = 0;
    auto text = fs::readFile(dovecotUsersFile);
    if (!text) return 0;
    for (std::string_view line : mailFileLines(*text)) {
        if (lineBelongsToKey(line, address)) ++count;
    }
    return count;
}

// Each step is run even when one before failed; the result says whether all went.
bool logged(Result<void> step, const char* what, const std::string& address) {
    if (step) return true;
    logError(what, {{"error", step.error()}, {"email", address}});
    return false;
}

bool rollBackCreation(const MailboxKey& key, const Json& intent) {
    logWarn("rolling back a mailbox creation that did not finish", {{"email", key.address}});
    bool ok = logged(removeLineFromFile(virtualMailboxUsersFile, key.address),
                     "rollback: failed to remove from virtual_mailbox_users", key.address);
    // With `user_lines_before` 1 and two lines now, the first stays and the added one goes. `ok`
    // stands last in the condition because `&&` would otherwise skip the step after an earlier
    // failure.
    ok = logged(keepFirstLinesOfKey(dovecotUsersFile, key.address,
                                    intent.value("user_lines_before", size_t{0})),
                "rollback: failed to remove from dovecot users", key.address) &&
         ok;
    // Runs after the line is out, so the rebuilt map no longer holds the address.
    ok = logged(runPostmap(virtualMailboxUsersFile), "rollback: postmap failed", key.address) && ok;
    // A record without this field counts as "the home was there", so a home is deleted only when
    // the record says the creation found none.
    if (!intent.value("home_existed", true)) {
        ok =
            logged(removeMailboxHome(key), "rollback: failed to remove maildir", key.address) && ok;
    }
    return ok;
}

bool finishDeletion(const MailboxKey& key) {
    logWarn("finishing a mailbox deletion that did not finish", {{"email", key.address}});
    bool ok = logged(removeLineFromFile(virtualMailboxUsersFile, key.address),
                     "failed to remove from virtual_mailbox_users", key.address);
    ok = logged(removeLineFromFile(dovecotUsersFile, key.address),
                "failed to remove from dovecot users", key.address) &&
         ok;
    ok = logged(runPostmap(virtualMailboxUsersFile), "postmap failed after mailbox delete",
                key.address) &&
         ok;
    // The home goes only once no line leads to it any more.
    if (ok) {
        ok = logged(removeMailboxHome(key), "failed to remove maildir", key.address);
    }
    return ok;
}

void settle(const Json& record) {
    const Json intent = record.value("intent", Json::object());
    auto key = mailboxKey(intent.value("address", ""));
    if (!key || key->domain != intent.value("domain", "") ||
        key->localPart != intent.value("local_part", "")) {
        logWarn("mailbox intent record names no mailbox, left in place",
                {{"path", record.value("path", "")}});
        return;
    }
    const bool settled = record.value("kind", "") == mailboxCreationIntent
                             ? rollBackCreation(*key, intent)
                             : finishDeletion(*key);
    if (settled) dropIntent(record);
}

}  // namespace

Result<IntentRecord> beginMailboxCreation(const MailboxKey& key, const std::string& dir) {
    struct stat st {};
    Json intent = mailboxJson(key);
    intent["user_lines_before"] = userLinesOf(key.address);
    // lstat looks at the name itself, so a link standing there counts as existing even when its
    // target is gone.
    intent["home_existed"] = ::lstat(key.home().c_str(), &st) == 0;
    return IntentRecord::begin(mailboxCreationIntent, key.address, std::move(intent), dir);
}

Result<IntentRecord> beginMailboxDeletion(const MailboxKey& key, const std::string& dir) {
    return IntentRecord::begin(mailboxDeletionIntent, key.address, mailboxJson(key), dir);
}

void settleUnfinishedMailboxChange(const std::string& address, const std::string& dir) {
    for (const char* kind : {mailboxCreationIntent, mailboxDeletionIntent}) {
        if (auto record = unfinishedIntent(kind, address, dir)) settle(*record);
    }
}

void settleUnfinishedMailboxChanges(const std::string& dir) {
    // Taken once for both kinds, as `settle` does no locking of its own.
    std::lock_guard lock(mailFileLock);
    for (const char* kind : {mailboxCreationIntent, mailboxDeletionIntent}) {
        for (const Json& record : unfinishedIntents(kind, dir)) settle(record);
    }
}

}  // namespace tamrel::mail
