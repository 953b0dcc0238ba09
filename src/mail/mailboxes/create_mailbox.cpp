#include "mail/mailboxes/create_mailbox.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/log/log.hpp"
#include "mail/catchall_protection.hpp"
#include "mail/dovecot_users.hpp"
#include "mail/groupware_users.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_home.hpp"
#include "mail/mailboxes/mailbox_intent.hpp"
#include "mail/mailboxes/mailbox_key.hpp"
#include "mail/mailboxes/password_hash.hpp"
#include "mail/map_change.hpp"
#include "mail/quota_field.hpp"

namespace tamrel::mail {

namespace {

// The domain's line in each domain table that lacks it, the table rebuilt. Once written and
// mapped the lines are never taken back: other mailboxes of the domain may come to rely on them.
// A line that cannot be written or a table that cannot be rebuilt would leave Postfix not
// knowing the domain (it would send the mailbox's mail on by DNS): the lines this call wrote are
// taken back, their tables rebuilt, and the creation answers as for its own map.
std::optional<MailboxAnswer> addDomainLines(const std::string& domain) {
    const std::string line = domain + " OK\n";
    std::vector<std::string> added;
    auto takeBack = [&] {
        for (const std::string& table : added) {
            (void)removeLineFromFile(table, domain);
            (void)runPostmap(table);
        }
    };
    const std::string tables[] = {virtualMailboxDomainsFile, virtualDomainsFile};
    for (const std::string& table : tables) {
        if (table == virtualDomainsFile && !fs::fileExists(table)) continue;
        if (existsInFileAnyCase(table, domain)) continue;
        if (auto written = appendToFile(table, line); !written) {
            logError("failed to write domain table, rolling back",
                     {{"error", written.error()}, {"domain", domain}, {"path", table}});
            takeBack();
            return failure(500, written.error().text(),
                           "Postfach-Eintrag konnte nicht geschrieben werden");
        }
        added.push_back(table);
        if (auto mapped = runPostmap(table); !mapped) {
            logError("postmap of domain table failed after mailbox create, rolling back",
                     {{"error", mapped.error()}, {"domain", domain}, {"path", table}});
            takeBack();
            return failure(500, mapped.error().text(),
                           "Postfix-Map konnte nicht erstellt werden — Änderung zurückgesetzt");
        }
    }
    return std::nullopt;
}

}  // namespace

void createMailboxSpecialFolders(const std::string& address) {
    auto run = exec::runChecked(
        {"doveadm", "mailbox", "create", "-s", "-u", address, "Sent", "Trash", "Drafts", "Junk"},
        {.capture = exec::Capture::combined});
    if (!run.ok()) {
        logWarn("createMailboxSpecialFolders: doveadm mailbox create failed (non-fatal)",
                {{"email", address}, {"error", *run.failure}, {"output", run.said()}});
    }
}

MailboxAnswer createMailbox(const CreateMailboxRequest& req, std::stop_token stop) {
    auto key = mailboxKey(req.Email);
    if (!key) return failure(400, "invalid email address", "Ungültige E-Mail-Adresse");
    const std::string& address = key->address;

    std::lock_guard lock(mailFileLock);
    settleUnfinishedMailboxChange(address);
    if (existsInFileAnyCase(virtualMailboxUsersFile, address)) {
        return failure(409, "mailbox already exists", "Dieses Postfach existiert bereits");
    }
    MailboxHash hash = mailboxHash(req.Password, req.PasswordHash, address);
    if (hash.refusal.status != 0) return hash.refusal;

    // From the first line written until the checks pass, a kill leaves this record, and the
    // half-made mailbox is rolled back at the next start or the next attempt.
    auto record = beginMailboxCreation(*key);
    if (!record) {
        logError("failed to record mailbox creation",
                 {{"error", record.error()}, {"email", address}});
        return failure(500, record.error().text(),
                       "Postfach-Eintrag konnte nicht geschrieben werden");
    }
    if (auto refused = addDomainLines(key->domain)) {
        record->finish();
        return *refused;
    }
    bool madeHome = false;
    auto write = [&]() -> std::optional<MailboxAnswer> {
        const std::string mapLine =
            fmt::format("{} {}/{}/\n", address, key->domain, key->localPart);
        if (auto written = appendToFile(virtualMailboxUsersFile, mapLine); !written) {
            logError("failed to write virtual_mailbox_users",
                     {{"error", written.error()}, {"email", address}});
            return failure(500, written.error().text(),
                           "Postfach-Eintrag konnte nicht geschrieben werden");
        }
        const std::string userLine = formatDovecotUserLine(
            address, hash.hash, dovecotQuotaField(mailboxQuotaOrDefault(req.QuotaMB)));
        if (auto written = appendToFile(dovecotUsersFile, userLine); !written) {
            logError("failed to write dovecot users",
                     {{"error", written.error()}, {"email", address}});
            return failure(500, written.error().text(),
                           "Dovecot-Eintrag konnte nicht geschrieben werden");
        }
        auto made = makeMailboxHome(*key, 0700);
        if (!made) {
            logError("failed to create maildir", {{"error", made.error()}, {"path", key->home()}});
            return failure(500, made.error().text(), "Maildir konnte nicht angelegt werden");
        }
        madeHome = *made;
        handHomeToVmail(*key, 0700, 0700);
        return std::nullopt;
    };
    // Without the rebuilt map Postfix rejects mail to the address, so a mailbox whose map
    // cannot be built is not made.
    auto refused = applyMapChange({
        .write = write,
        .checks = {mailboxMapRebuilt("mailbox create"), postfixAccepts("mailbox create"),
                   dovecotAccepts("mailbox create")},
        .afterPutBack =
            [&](bool written) {
                if (!written) return;
                (void)runPostmap(virtualMailboxUsersFile);
                if (madeHome) (void)removeMailboxHome(*key);
            },
    });
    if (refused) {
        record->finish();
        return *refused;
    }
    record->finish();
    if (auto reloaded = runDovecotReload(); !reloaded) {
        logError("dovecot reload failed after mailbox create", {{"error", reloaded.error()}});
    }
    createMailboxSpecialFolders(address);
    if (auto guarded = ensureCatchAllMailboxProtection(key->domain); !guarded) {
        logError("failed to protect new mailbox from catch-all",
                 {{"error", guarded.error()}, {"domain", key->domain}});
    }
    ensureSOGoUserIfInstalled(stop, address);
    logInfo("mailbox created", {{"email", address}});
    return {.status = 201,
            .data = Json{{"email", req.Email}},
            .message = "Postfach erfolgreich angelegt"};
}

}  // namespace tamrel::mail
