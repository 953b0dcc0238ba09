/*
 * Edits the text maps a mail gateway works from: backend routes, proxied Dovecot logins, virtual
 * mailboxes and aliases. Each map function first refuses input that fails its pattern, then takes
 * mailFileLock and changes one file. Adding goes through replaceKeyLine, so a known key is
 * replaced instead of refused; the Postfix maps are then compiled with runPostmap. Removing goes
 * through removeKeyLines, which brings back the earlier text when a step fails. Reloading the two
 * services is a separate call, so several map changes can share one reload.
 */
#include "mail/gateway/gateway_maps.hpp"

#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/service_change.hpp"
#include "mail/forwarders/alias_keys.hpp"
#include "mail/gateway/proxy_password.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_address.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_lock.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::mail {

namespace {

// The common success answer of the gateway calls: status 200 without data, only the message
// differs.
MailboxAnswer gatewayDone(std::string message) {
    return {.status = 200, .data = nullptr, .error = nullptr, .message = std::move(message)};
}

bool isDomainName(std::string_view text) {
    return patterns::matches(patterns::domainNamePattern(), text);
}

bool isHostName(std::string_view text) {
    return patterns::matches(patterns::hostnamePattern(), text);
}

bool isGatewayEmail(std::string_view text) {
    return patterns::matches(patterns::gatewayEmailPattern(), text);
}

// Replaces the key's lines (in any case) by `line`, which starts with the key in lower case.
Result<void> replaceKeyLine(const std::string& path, std::string_view key, std::string_view line) {
    (void)removeLinesAnyCase(path, key);
    // The line feed ends the entry, so the next append starts on a line of its own.
    return appendToFile(path, std::string(line) + "\n");
}

// Removes the key's lines (in any case) and, for a Postfix map, rebuilds its table. When a step
// fails the file's earlier text goes back (and its table is rebuilt), so the map Postfix reads
// never differs from its text, and the failure is returned.
Result<void> removeKeyLines(const std::string& path, std::string_view key, bool postfixMap) {
    // Naming the file in the plan is what lets applyServiceChange put its earlier text back.
    ServiceRules plan{.service = "mail gateway map", .files = {path}};
    if (postfixMap) {
        // The lambdas capture path by reference, which holds because the plan is applied before
        // this function returns. Without postfixMap the plan has no reload step and only the file
        // itself is changed or restored.
        plan.reloads = {stepOf([&] { return runPostmap(path); })};
        // By now the text is the old one again, so the table is built once more to match it. The
        // result is dropped because the caller gets the failure that caused the return to the old
        // text.
        plan.afterPutBack = [&](const ServiceRefusal&) { (void)runPostmap(path); };
    }
    return changeResult(
        applyServiceChange(plan, writing([&] { return removeLinesAnyCase(path, key); })));
}

}  // namespace

bool validAliasSource(std::string_view source) {
    // The "@" is cut off before the test, since the domain pattern is for the bare name. A source
    // that starts with "@" is judged as a domain only and never tried as an address.
    if (source.starts_with('@')) return isDomainName(source.substr(1));
    return isGatewayEmail(source) || isDomainName(source);
}

MailboxAnswer addTransportMap(std::string_view domain, std::string_view host, int port) {
    if (!isDomainName(domain)) return failure(400, "invalid domain", "Ungültiger Domainname");
    if (!isHostName(host)) return failure(400, "invalid backend_host", "Ungültiger Hostname");
    // Port 0 selects the default 24, so the range test below refuses only negative ports and those
    // above 65535.
    if (port == 0) port = 24;
    if (port < 1 || port > 65535) return failure(400, "invalid port", "Ungültiger Port");
    // replaceKeyLine expects a line that begins with the lower-case key, so the same key is used
    // for the search and in the line.
    const std::string key = text::toLowerAscii(domain);

    // Taken only after the checks, so a refused request never waits for the lock. It covers the
    // file edit and the postmap run, which keeps another holder from changing the text between the
    // two.
    std::lock_guard lock(mailFileLock);
    // For "Example.de", host "mx1.example.net" and port 0 the line is "example.de
    // lmtp:inet:mx1.example.net:24".
    if (auto written = replaceKeyLine(transportMapsFile, key,
                                      fmt::format("{}    lmtp:inet:{}:{}", key, host, port));
        !written) {
        logError("failed to write transport_maps", {{"error", written.error()}, {"domain", key}});
        return failure(500, written.error().text(),
                       "Transport-Map konnte nicht geschrieben werden");
    }
    if (auto mapped = runPostmap(transportMapsFile); !mapped) {
        logWarn("postmap transport_maps failed", {{"error", mapped.error()}});
    }
    logInfo("transport map added",
            {{"domain", key}, {"backend", fmt::format("{}:{}", host, port)}});
    return gatewayDone("Transport-Map aktualisiert");
}

MailboxAnswer removeTransportMap(std::string_view domain) {
    if (!isDomainName(domain)) return failure(400, "invalid domain", "Ungültiger Domainname");
    std::lock_guard lock(mailFileLock);
    // The domain goes in as given, because removeLinesAnyCase ignores case. True marks a Postfix
    // map, whose table has to be rebuilt with the text.
    if (auto removed = removeKeyLines(transportMapsFile, domain, true); !removed) {
        logError("failed to remove transport_maps entry",
                 {{"error", removed.error()}, {"domain", domain}});
        return failure(500, removed.error().text(), "");
    }
    logInfo("transport map removed", {{"domain", domain}});
    return gatewayDone("Transport-Map entfernt");
}

MailboxAnswer addDovecotProxyMap(const Config& cfg, std::string_view email, std::string_view host,
                                 int port) {
    if (!isGatewayEmail(email)) return failure(400, "invalid email", "Ungültige E-Mail-Adresse");
    if (!isHostName(host)) return failure(400, "invalid backend_host", "Ungültiger Hostname");
    // Port 0 selects 993 here, and the range test then works as in addTransportMap.
    if (port == 0) port = 993;
    if (port < 1 || port > 65535) return failure(400, "invalid port", "Ungültiger Port");
    const std::string key = text::toLowerAscii(email);

    std::lock_guard lock(mailFileLock);
    // Fetched before the map is touched, so a missing password word ends the call with the user's
    // old line still in place.
    auto word = proxyPasswordWord(cfg);
    if (!word) {
        logError("failed to write dovecot proxy map", {{"error", word.error()}, {"email", key}});
        return failure(500, word.error().text(), "");
    }
    // In the format string the doubled braces stand for single ones, so the password field begins
    // with "{plain}", the scheme prefix Dovecot reads.
    if (auto written = replaceKeyLine(
            dovecotProxyMapFile, key,
            fmt::format("{}:{{plain}}{}:::::proxy=y host={} port={}", key, *word, host, port));
        !written) {
        logError("failed to write dovecot proxy map", {{"error", written.error()}, {"email", key}});
        return failure(500, written.error().text(), "");
    }
    logInfo("dovecot proxy map added",
            {{"email", key}, {"backend", fmt::format("{}:{}", host, port)}});
    return gatewayDone("Dovecot-Proxy-Map aktualisiert");
}

MailboxAnswer removeDovecotProxyMap(std::string_view email) {
    if (!isGatewayEmail(email)) return failure(400, "invalid email", "Ungültige E-Mail-Adresse");
    std::lock_guard lock(mailFileLock);
    // False because Dovecot reads this file as text: there is no table to compile. The key ends at
    // a colon here instead of a blank, and removeLinesAnyCase accepts both.
    if (auto removed = removeKeyLines(dovecotProxyMapFile, email, false); !removed) {
        logError("failed to remove dovecot proxy map",
                 {{"error", removed.error()}, {"email", email}});
        return failure(500, removed.error().text(), "");
    }
    logInfo("dovecot proxy map removed", {{"email", email}});
    return gatewayDone("Dovecot-Proxy-Map entfernt");
}

MailboxAnswer addVirtualUser(std::string_view email) {
    if (!isGatewayEmail(email)) return failure(400, "invalid email", "Ungültige E-Mail-Adresse");
    const std::string key = text::toLowerAscii(email);
    // Split after lowering, so the mailbox path built from the parts is in lower case as well.
    auto parts = splitEmail(key);
    if (!parts) return failure(400, "invalid email", "");

    std::lock_guard lock(mailFileLock);
    if (auto written =
            replaceKeyLine(virtualMailboxUsersFile, key,
                           fmt::format("{} {}/{}/", key, parts->domain, parts->localPart));
        !written) {
        return failure(500, written.error().text(), "");
    }
    (void)runPostmap(virtualMailboxUsersFile);
    return gatewayDone("Virtual User hinzugefügt");
}

MailboxAnswer removeVirtualUser(std::string_view email) {
    if (!isGatewayEmail(email)) return failure(400, "invalid email", "Ungültige E-Mail-Adresse");
    std::lock_guard lock(mailFileLock);
    // Only the map entry goes; this call does nothing to mail already stored under the user's
    // path.
    if (auto removed = removeKeyLines(virtualMailboxUsersFile, email, true); !removed) {
        logError("failed to remove virtual user", {{"error", removed.error()}, {"email", email}});
        return failure(500, removed.error().text(), "");
    }
    return gatewayDone("Virtual User entfernt");
}

MailboxAnswer addVirtualAlias(std::string_view source, std::string_view destination) {
    if (!validAliasSource(source)) return failure(400, "invalid source", "Ungültige Quelladresse");
    // The destination is a single address or a bare domain, not a list as forwarders allow.
    if (!isGatewayEmail(destination) && !isDomainName(destination)) {
        return failure(400, "invalid destination", "Ungültige Zieladresse");
    }
    const std::string key = text::toLowerAscii(source);

    std::lock_guard lock(mailFileLock);
    // This is the file that forwarders and catch-alls use too, so adding an alias replaces a
    // forwarder or catch-all with the same key. Only the source is lowered; the destination is
    // written as given.
    if (auto written =
            replaceKeyLine(virtualAliasesFile, key, fmt::format("{} {}", key, destination));
        !written) {
        return failure(500, written.error().text(), "");
    }
    (void)runPostmap(virtualAliasesFile);
    return gatewayDone("Virtual Alias hinzugefügt");
}

MailboxAnswer removeVirtualAlias(std::string_view source) {
    if (!validAliasSource(source)) return failure(400, "invalid source", "Ungültige Quelladresse");
    std::lock_guard lock(mailFileLock);
    // As with adding, the key may belong to a forwarder or a catch-all, and its line is then
    // removed just the same.
    if (auto removed = removeKeyLines(virtualAliasesFile, source, true); !removed) {
        logError("failed to remove virtual alias",
                 {{"error", removed.error()}, {"source", source}});
        return failure(500, removed.error().text(), "");
    }
    return gatewayDone("Virtual Alias entfernt");
}

// Tries both services even when the first fails, so a Postfix error does not keep Dovecot from
// reloading. It edits no map and takes no lock.
MailboxAnswer reloadMailGateway() {
    std::vector<std::string> failures;
    if (auto reloaded = exec::runChecked({"postfix", "reload"}); !reloaded.ok()) {
        failures.push_back("postfix: " + reloaded.error().text());
    }
    if (auto reloaded = runDovecotReload(); !reloaded) {
        failures.push_back("dovecot: " + reloaded.error().text());
    }
    if (failures.empty()) return gatewayDone("Mail-Gateway neu geladen");
    // The failures are joined by a blank inside brackets, for example "[postfix: <error> dovecot:
    // <error>]", and one failure is enough for the 500.
    return failure(500, fmt::format("[{}]", fmt::join(failures, " ")),
                   "Reload teilweise fehlgeschlagen");
}

}  // namespace tamrel::mail
