/*
 * Creates, deletes and alters mailboxes on a storage server by editing Dovecot's user file and the
 * homes. Each operation works on the lower-case key, does its file work under mailFileLock and has
 * Dovecot reload after changing the user file. Password and quota changes replace the address's
 * whole line, so each first reads the part it must keep: the quota for a new password, the hash
 * for a new quota.
 */
#include "mail/mailboxes/storage_mailboxes.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "mail/dovecot_users.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mailboxes/create_mailbox.hpp"
#include "mail/mailboxes/mailbox_home.hpp"
#include "mail/quota_field.hpp"

namespace tamrel::mail {

namespace {

MailboxAnswer failed(const Error& error) {
    return failure(500, error.text(), "");
}

std::string storageUserLine(std::string_view address, std::string_view hash,
                            std::string_view quota) {
    return fmt::format("{}:{}::::::{}", address, hash, quota);
}

}  // namespace

std::string readDovecotQuota(std::string_view address, const std::string& usersFile) {
    auto text = fs::readFile(usersFile);
    if (!text) return {};
    const std::string prefix = std::string(address) + ":";
    for (std::string_view line : mailFileLines(*text)) {
        if (line.size() > maxMailFileLine) break;
        if (!line.starts_with(prefix)) continue;
        std::string_view rest = line.substr(prefix.size());
        // Searched by name rather than by counting colons, since a rule can hold colons itself:
        // userdb_quota_rule=*:storage=1G comes back whole.
        size_t at = rest.find("userdb_quota_storage_size");
        if (at == std::string_view::npos) at = rest.find("userdb_quota_rule");
        if (at != std::string_view::npos) return std::string(rest.substr(at));
    }
    return {};
}

MailboxAnswer createStorageMailbox(const StorageCreateMailboxRequest& req) {
    auto key = mailboxKey(req.Email);
    if (!key) return failure(400, "invalid email", "");
    const std::string& address = key->address;
    std::lock_guard lock(mailFileLock);
    // Check and append happen under one lock, so two requests for the same address cannot both
    // find it free.
    if (existsInFileAnyCase(dovecotUsersFile, address)) {
        return failure(409, "mailbox exists", "Postfach existiert bereits");
    }
    auto hash = generateDovecotHash(req.Password);
    if (!hash) {
        logError("dovecot hash failed", {{"error", hash.error()}, {"email", address}});
        return failed(hash.error());
    }
    const std::string line = formatDovecotUserLine(
        address, *hash, dovecotQuotaField(mailboxQuotaOrDefault(req.QuotaMB)));
    if (auto written = appendToFile(dovecotUsersFile, line); !written) {
        logError("failed to write dovecot users", {{"error", written.error()}, {"email", address}});
        return failed(written.error());
    }
    // This tests the Result, not the bool inside it: a home that already stood gives false and
    // still counts as success.
    if (auto made = makeMailboxHome(*key, 0750); !made) {
        logError("failed to create maildir", {{"error", made.error()}, {"path", key->home()}});
        (void)removeLineFromFile(dovecotUsersFile, address);
        return failed(made.error());
    }
    // With no modes given, only ownership is handed over and the modes stay as they are.
    handHomeToVmail(*key, std::nullopt, std::nullopt);
    (void)runDovecotReload();
    logInfo("mail-storage mailbox created", {{"email", address}});
    return {.status = 201, .data = Json{{"email", req.Email}}, .message = "Postfach erstellt"};
}

MailboxAnswer deleteStorageMailbox(const MailboxKey& key) {
    // The user line goes and Dovecot reloads before the home is removed, so the account is
    // withdrawn ahead of its files.
    std::lock_guard lock(mailFileLock);
    (void)removeLineFromFile(dovecotUsersFile, key.address);
    (void)runDovecotReload();
    (void)removeMailboxHome(key);
    logInfo("mail-storage mailbox deleted", {{"email", key.address}});
    return {.status = 200, .message = "Postfach gelöscht"};
}

MailboxAnswer changeStoragePassword(const MailboxKey& key, std::string_view password) {
    const std::string& address = key.address;
    std::lock_guard lock(mailFileLock);
    if (!existsInFile(dovecotUsersFile, address)) {
        return failure(404, "not found", "Postfach nicht gefunden");
    }
    auto hash = generateDovecotHash(password);
    if (!hash) return failed(hash.error());
    // Has to be read before the replacement below, which overwrites the only line it can come
    // from.
    std::string quota = readDovecotQuota(address);
    if (quota.empty()) quota = dovecotQuotaField(512);
    if (auto replaced =
            replaceLineInFile(dovecotUsersFile, address, storageUserLine(address, *hash, quota));
        !replaced) {
        return failed(replaced.error());
    }
    (void)runDovecotReload();
    logInfo("mail-storage password changed", {{"email", address}});
    return {.status = 200, .message = "Passwort geändert"};
}

MailboxAnswer updateStorageQuota(const MailboxKey& key, std::string_view sent,
                                 std::int64_t quotaMB) {
    // Zero is refused here, whereas a creation passes its quota through a default first.
    if (quotaMB < 1) return failure(400, "quota_mb must be > 0", "Quota muss größer als 0 sein");
    const std::string& address = key.address;
    std::lock_guard lock(mailFileLock);
    // Read under the same lock as the replacement; otherwise a password change in between would be
    // undone by writing the old hash back.
    auto hash = readDovecotHash(address);
    if (!hash) return failure(404, "not found", "Postfach nicht gefunden");
    const std::string line = storageUserLine(address, *hash, dovecotQuotaField(quotaMB));
    if (auto replaced = replaceLineInFile(dovecotUsersFile, address, line); !replaced) {
        return failed(replaced.error());
    }
    (void)runDovecotReload();
    logInfo("mail-storage quota updated", {{"email", address}, {"quota_mb", quotaMB}});
    return {.status = 200,
            .data = Json{{"email", sent}, {"quota_mb", quotaMB}},
            .message = "Quota aktualisiert"};
}

}  // namespace tamrel::mail
