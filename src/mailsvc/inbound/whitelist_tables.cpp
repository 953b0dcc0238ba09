/*
 * Turns the hosts text of the whitelist request into entries and the entries into the text of
 * three Postfix tables. Callers split with whitelistEntries and pass each entry through
 * whitelistEntryRefusal first, because the text builders paste entries into table lines as they
 * are. Host names reach only the hash table; addresses and networks also go to the two CIDR
 * tables. Nothing here touches files or shared state.
 */
#include "mailsvc/inbound/whitelist_tables.hpp"

#include <arpa/inet.h>

#include "core/net/ip_text.hpp"
#include "core/text/config_value.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::mailsvc::inbound {

namespace {

// A zone such as "%eth0" is refused first. inet_pton needs a terminated string, hence the copy of
// the view.
bool isIPv6Address(std::string_view text) {
    if (text.find('%') != std::string_view::npos) return false;
    in6_addr addr{};
    return ::inet_pton(AF_INET6, std::string(text).c_str(), &addr) == 1;
}

// The entry as a CIDR pattern: a bare address gets its full-length prefix.
std::string asNetwork(const std::string& entry) {
    if (entry.find('/') != std::string::npos) return entry;
    return entry + (entry.find(':') != std::string::npos ? "/128" : "/32");
}

}  // namespace

std::vector<std::string> whitelistEntries(std::string_view hosts) {
    std::vector<std::string> entries;
    size_t start = 0;
    // With "a; b," the pieces are "a", " b" and, at start 5, which equals the size, an empty one
    // that is dropped; start then becomes 6 and ends the loop.
    while (start <= hosts.size()) {
        size_t end = hosts.find_first_of(",;\n", start);
        if (end == std::string_view::npos) end = hosts.size();
        std::string_view entry = text::trimSpace(hosts.substr(start, end - start));
        if (!entry.empty()) entries.emplace_back(entry);
        start = end + 1;
    }
    return entries;
}

bool looksLikeIPOrCIDR(std::string_view entry) {
    entry = text::trimSpace(entry);
    if (entry.empty()) return false;
    // Without a "/" find returns npos, and substr then takes the whole entry.
    const std::string_view address = entry.substr(0, entry.find('/'));
    return net::isIPv4Address(address) || isIPv6Address(address);
}

std::optional<std::string> whitelistEntryRefusal(std::string_view entry) {
    if (auto checked = text::checkConfigValue(
            "whitelist entry", entry, text::ConfigSyntax::postfixMap, text::ValueForm::word);
        !checked) {
        return checked.error().text();
    }
    return std::nullopt;
}

std::string clientAccessText(const std::vector<std::string>& entries) {
    std::string text = "# Managed by panel — only listed hosts may deliver incoming mail\n";
    for (const std::string& entry : entries) text += entry + " OK\n";
    // The loopback lines keep the server's own deliveries from falling through to the final
    // "reject" of the restrictions.
    return text + "127.0.0.1 OK\n::1 OK\n";
}

std::string clientAccessCidrText(const std::vector<std::string>& entries) {
    std::string text = "# Managed by panel — listed addresses and networks may deliver\n";
    for (const std::string& entry : entries) {
        // Postfix's cidr table refuses host bits after the prefix; the canonical form clears them.
        if (auto network = net::canonicalIPOrCIDR(entry)) text += asNetwork(*network) + " OK\n";
    }
    return text + "127.0.0.1/32 OK\n::1/128 OK\n";
}

// DISABLE makes Postfix skip its milters for a matching client. Entries given as host names are
// left out, so a list of names alone yields just the two loopback lines.
std::string milterBypassText(const std::vector<std::string>& entries) {
    std::string text = "# Managed by panel — trusted upstream hosts bypass rspamd milter\n";
    for (const std::string& entry : entries) {
        if (looksLikeIPOrCIDR(entry)) text += asNetwork(entry) + " DISABLE\n";
    }
    return text + "127.0.0.1/32 DISABLE\n::1/128 DISABLE\n";
}

}  // namespace tamrel::mailsvc::inbound
