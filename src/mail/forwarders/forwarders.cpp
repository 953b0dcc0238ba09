/*
 * Creates, changes and deletes forwarders, which live in two places: a line in the alias map and,
 * for closed lists, an entry with the allowed senders in a second map. Each call validates first,
 * then holds mailFileLock while changeAliasMap runs its write lambda, rebuilds and checks the
 * alias map, and last runs the closedListWritten step. Because that step belongs to the same
 * change, a failure in it also takes back the alias line. An empty optional from changeAliasMap
 * means that all went through.
 */
#include "mail/forwarders/forwarders.hpp"

#include <mutex>
#include <optional>

#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "mail/catchall_protection.hpp"
#include "mail/forwarders/alias_keys.hpp"
#include "mail/forwarders/recipient_list.hpp"
#include "mail/forwarders/restricted_list_map.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"
#include "mail/mailboxes/mailbox_key.hpp"

namespace tamrel::mail {

namespace {

// A forwarder's source that was a mailbox of a domain with a catch-all had an identity line,
// which the change removed: protect the domain again.
void reprotectDomainOf(std::string_view key) {
    // A key that does not split into local part and domain leaves no domain to protect.
    auto parts = splitEmail(key);
    if (!parts) return;
    if (auto protectedAgain = ensureCatchAllMailboxProtection(parts->domain); !protectedAgain) {
        logError("failed to protect mailboxes from catch-all",
                 {{"error", protectedAgain.error()}, {"domain", parts->domain}});
    }
}

// The list's allowed senders go with the alias line: when their map cannot be written, the
// alias change is undone too (its table rebuilt) and the answer is 500.
MapStep closedListWritten(const std::string& key, std::string_view senders) {
    // The step runs later, inside changeAliasMap, so the lambda owns copies of the key and the
    // senders instead of a view into the caller's text.
    return {
        .run = [key, senders = std::string(senders)] { return setRestrictedListMap(key, senders); },
        .failed = "failed to write the allowed senders of a list, rolling back",
        .message = "Absenderliste konnte nicht geschrieben werden — Änderung zurückgesetzt",
        .about = {"source", key}};
}

}  // namespace

MailboxAnswer createForwarder(const createForwarderRequest& req) {
    // Gives nothing for a single bad piece as well as for an empty list, so both are refused
    // before the lock is taken or a file is touched.
    auto destination = parseRecipientList(req.Destination);
    if (!destination || !isValidEmail(req.Source)) {
        return failure(400, "invalid email address",
                       "Ungültige E-Mail-Adresse (source oder destination)");
    }
    const std::string key = text::toLowerAscii(req.Source);

    std::lock_guard lock(mailFileLock);
    // Matched in any case, because a line with capitals is the same key to Postfix. A mailbox's
    // identity line is a line of this file too, so it also leads to the 409.
    if (existsInFileAnyCase(virtualAliasesFile, key)) {
        return failure(409, "forwarder already exists", "Diese Weiterleitung existiert bereits");
    }
    auto write = [&]() -> std::optional<MailboxAnswer> {
        if (auto written = appendToFile(virtualAliasesFile, key + " " + *destination + "\n");
            !written) {
            logError("failed to write virtual_aliases",
                     {{"error", written.error()}, {"source", req.Source}});
            return failure(500, written.error().text(),
                           "Weiterleitungseintrag konnte nicht geschrieben werden");
        }
        return std::nullopt;
    };
    // The closed-list step runs even without allowed senders: setRestrictedListMap then drops an
    // entry that an earlier list left under this address.
    if (auto refused = changeAliasMap("forwarder create", write,
                                      {closedListWritten(key, req.AllowedSenders)})) {
        return *refused;
    }
    logInfo("forwarder created", {{"source", req.Source}, {"destination", req.Destination}});
    return {.status = 201,
            .data = Json{{"source", req.Source}, {"destination", req.Destination}},
            .message = "Weiterleitung erfolgreich angelegt"};
}

MailboxAnswer updateForwarder(std::string_view source, const UpdateForwarderRequest& req) {
    // Lowered before the check, so that the alias line, the closed-list entry, the log and the
    // answer share one spelling.
    const std::string key = text::toLowerAscii(source);
    auto destination = parseRecipientList(req.Destination);
    if (!destination || !isValidEmail(key)) {
        return failure(400, "invalid email address", "Ungültige E-Mail-Adresse");
    }

    std::lock_guard lock(mailFileLock);
    auto write = [&]() -> std::optional<MailboxAnswer> {
        (void)removeLinesAnyCase(virtualAliasesFile, key);
        if (auto written = appendToFile(virtualAliasesFile, key + " " + *destination + "\n");
            !written) {
            logError("failed to write virtual_aliases on update",
                     {{"error", written.error()}, {"source", key}});
            return failure(500, written.error().text(),
                           "Weiterleitung konnte nicht aktualisiert werden");
        }
        // Has to happen before write returns, because changeAliasMap rebuilds the table from the
        // file right after it.
        reprotectDomainOf(key);
        return std::nullopt;
    };
    // The senders are replaced as a whole, not merged: a request without allowed_senders turns a
    // closed list into an open forwarder.
    if (auto refused = changeAliasMap("forwarder update", write,
                                      {closedListWritten(key, req.AllowedSenders)})) {
        return *refused;
    }
    logInfo("forwarder updated", {{"source", key}});
    return {.status = 200,
            .data = Json{{"source", key}, {"destination", *destination}},
            .message = "Weiterleitung aktualisiert"};
}

MailboxAnswer deleteForwarder(std::string_view source) {
    if (!isValidEmail(source)) {
        return failure(400, "invalid email address", "Ungültige E-Mail-Adresse");
    }
    const std::string key = text::toLowerAscii(source);

    std::lock_guard lock(mailFileLock);
    auto write = [&]() -> std::optional<MailboxAnswer> {
        // Takes the source's lines in whatever case they were written, an identity line among
        // them.
        if (auto removed = removeLinesAnyCase(virtualAliasesFile, key); !removed) {
            logError("failed to remove from virtual_aliases",
                     {{"error", removed.error()}, {"source", source}});
            return failure(500, removed.error().text(),
                           "Weiterleitungseintrag konnte nicht entfernt werden");
        }
        // Must follow the removal: only now is a mailbox's identity line gone, and without a new
        // one the domain's catch-all would take that mailbox's mail.
        reprotectDomainOf(key);
        return std::nullopt;
    };
    // With an empty sender list the step writes no entry for the source, so the closed-list entry
    // goes together with the alias line.
    if (auto refused = changeAliasMap("forwarder delete", write, {closedListWritten(key, "")})) {
        return *refused;
    }
    logInfo("forwarder deleted", {{"source", source}});
    return {.status = 200, .data = nullptr, .message = "Weiterleitung erfolgreich gelöscht"};
}

}  // namespace tamrel::mail
