/*
 * Adds and removes the alias line that catches a whole domain's mail. Both calls check their
 * input, take mailFileLock and hand changeAliasMap a write lambda that edits the file;
 * changeAliasMap then has the map rebuilt and checked, and undoes the edit when a step fails.
 * Along this path an empty optional means success, and a filled one is the finished error answer.
 */
#include "mail/forwarders/catchalls.hpp"

#include <mutex>

#include <re2/re2.h>

#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "mail/catchall_protection.hpp"
#include "mail/forwarders/alias_keys.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

namespace {

// The domain may hold what an address may: letters, digits and "._%+-@", so no blank, colon or
// line break reaches the alias map.
bool validCatchAllDomain(std::string_view domain) {
    // The pattern is made for addresses, so a local part is put in front to test a domain with it.
    return RE2::PartialMatch("catchall@" + std::string(domain), patterns::emailCharsPattern());
}

}  // namespace

MailboxAnswer createCatchAll(const createCatchAllRequest& req) {
    if (!validCatchAllDomain(req.Domain)) return failure(400, "invalid domain", "Ungültige Domain");
    if (!isValidEmail(req.Destination)) {
        return failure(400, "invalid destination", "Ungültige Ziel-Adresse");
    }
    const std::string domain = text::toLowerAscii(req.Domain);
    // "Example.DE" becomes "@example.de", the form under which Postfix looks up a whole domain.
    const std::string key = "@" + domain;

    // Held from the duplicate test to the end of the change, so no other holder of the lock can
    // add the same key in between.
    std::lock_guard lock(mailFileLock);
    if (existsInFileAnyCase(virtualAliasesFile, key)) {
        return failure(409, "catch-all already exists",
                       "Catch-All für diese Domain existiert bereits");
    }
    auto write = [&]() -> std::optional<MailboxAnswer> {
        if (auto written = appendToFile(virtualAliasesFile, key + " " + req.Destination + "\n");
            !written) {
            logError("failed to write catch-all to virtual_aliases",
                     {{"error", written.error()}, {"domain", req.Domain}});
            return failure(500, written.error().text(),
                           "Catch-All konnte nicht gespeichert werden");
        }
        // Done inside the write, so the identity lines are in place before the table is rebuilt
        // from the file.
        if (auto protectedNow = ensureCatchAllMailboxProtection(domain); !protectedNow) {
            logError("failed to protect mailboxes from catch-all",
                     {{"error", protectedNow.error()}, {"domain", req.Domain}});
        }
        return std::nullopt;
    };
    // A filled optional is already the answer for the client, so it is passed on as it is and the
    // success log below is skipped.
    if (auto refused = changeAliasMap("catch-all create", write)) return *refused;
    logInfo("catch-all created", {{"domain", req.Domain}, {"destination", req.Destination}});
    return {.status = 201,
            .data = Json{{"domain", req.Domain}, {"destination", req.Destination}},
            .message = "Catch-All erfolgreich angelegt"};
}

MailboxAnswer deleteCatchAll(std::string_view domain) {
    if (!validCatchAllDomain(domain)) return failure(400, "invalid domain", "Ungültige Domain");

    std::lock_guard lock(mailFileLock);
    auto write = [&]() -> std::optional<MailboxAnswer> {
        // The domain needs no lowering here, since removeLinesAnyCase compares keys without regard
        // to case.
        if (auto removed = removeLinesAnyCase(virtualAliasesFile, "@" + std::string(domain));
            !removed) {
            logError("failed to remove catch-all from virtual_aliases",
                     {{"error", removed.error()}, {"domain", domain}});
            return failure(500, removed.error().text(), "Catch-All konnte nicht entfernt werden");
        }
        return std::nullopt;
    };
    if (auto refused = changeAliasMap("catch-all delete", write)) return *refused;
    logInfo("catch-all deleted", {{"domain", domain}});
    return {.status = 200, .data = nullptr, .message = "Catch-All erfolgreich gelöscht"};
}

}  // namespace tamrel::mail
