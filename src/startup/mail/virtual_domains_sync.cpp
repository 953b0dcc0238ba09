/*
 * Derives the set of mail domains from the mailbox map and appends those that the two domain maps
 * lack. Entries are only added, never removed, so a domain without mailboxes stays listed. A map
 * that gained a line is then run through postmap.
 */
#include "startup/mail/virtual_domains_sync.hpp"

#include <set>
#include <string>
#include <string_view>

#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/text/config_value.hpp"
#include "core/text/trim_space.hpp"
#include "mail/line_file.hpp"
#include "mail/mail_commands.hpp"
#include "mail/mail_paths.hpp"

namespace tamrel::startup {

namespace {

// The domains of the mailbox map's addresses: the first field of each entry, after its first "@"
// (an address that begins with "@" names none).
std::set<std::string, std::less<>> mailboxDomains(std::string_view text) {
    // The set holds each domain once, however many mailboxes it has, so no domain is appended
    // twice to a map in one run.
    std::set<std::string, std::less<>> domains;
    for (std::string_view line : mail::mailFileLines(text)) {
        line = text::trimSpace(line);
        if (line.empty() || line.starts_with('#')) continue;
        const std::string_view address = line.substr(0, line.find_first_of(" \t"));
        const size_t at = address.find('@');
        // Skips a field without "@", a catch-all such as "@example.com" and an address that ends
        // in "@".
        if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) continue;
        const std::string_view domain = address.substr(at + 1);
        // The domain becomes a map line: nothing that would change what the line says.
        if (!text::checkConfigValue("domain", domain, text::ConfigSyntax::postfixMap)) continue;
        domains.emplace(domain);
    }
    return domains;
}

// Compares the whole first field, not just a prefix: "example.com.au OK" does not list
// "example.com", because the next character is a dot. The end of the line, a blank, a tab or a
// colon ends the field.
bool listsDomain(std::string_view text, std::string_view domain) {
    for (std::string_view line : mail::mailFileLines(text)) {
        if (!line.starts_with(domain)) continue;
        if (line.size() == domain.size()) return true;
        const char next = line[domain.size()];
        if (next == ' ' || next == '\t' || next == ':') return true;
    }
    return false;
}

}  // namespace

void ensureVirtualDomainsSynced() {
    auto users = fs::readFile(mail::virtualMailboxUsersFile);
    if (!users) return;
    const auto domains = mailboxDomains(*users);
    if (domains.empty()) return;
    for (const char* map : {mail::virtualMailboxDomainsFile, mail::virtualDomainsFile}) {
        // A missing map is skipped, not created.
        if (!fs::fileExists(map)) continue;
        const std::string listed = fs::readFile(map).value_or("");
        bool appended = false;
        for (const std::string& domain : domains) {
            if (listsDomain(listed, domain)) continue;
            // A failed append skips only this domain; the next ones are still tried.
            if (!mail::appendToFile(map, domain + " OK\n")) continue;
            appended = true;
            logInfo("hardening: added missing domain to virtual_mailbox_domains",
                    {{"domain", domain}, {"file", map}});
        }
        // Postfix looks up the compiled hash file, not the text, so new lines count only after
        // postmap has rebuilt it.
        if (appended) (void)mail::runPostmap(std::string("hash:") + map);
    }
}

}  // namespace tamrel::startup
