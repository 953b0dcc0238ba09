#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/routes/refusal.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::mailsvc::inbound {

// The body of POST /api/v1/system/mail-inbound-whitelist. "enabled" is a JSON string: the
// whitelist is on only for exactly "true" with at least one host.
struct mailInboundWhitelistRequest {
    std::string Enabled;
    std::string Hosts;  // separated by ",", ";" or line feeds

    static constexpr auto fields() {
        using R = mailInboundWhitelistRequest;
        return std::tuple{field("enabled", &R::Enabled), field("hosts", &R::Hosts)};
    }
};

// The entries of a hosts text: split at ",", ";" and line feeds, trimmed, empty ones dropped;
// order and repeats stay.
std::vector<std::string> whitelistEntries(std::string_view hosts);

// Whether the text before an entry's first "/" (the whole entry without one) is an IPv4 address
// in dotted decimal without leading zeros or an IPv6 address without a zone.
bool looksLikeIPOrCIDR(std::string_view entry);

// Why an entry cannot be a table key (white space, a control character, a comment mark, a
// comma), or nothing.
std::optional<std::string> whitelistEntryRefusal(std::string_view entry);

// The hash access table: the entries, then the loopback addresses, each with " OK".
std::string clientAccessText(const std::vector<std::string>& entries);

// The CIDR access table beside it: the address and network entries, as Postfix's cidr table
// matches them (a hash table never matches a network), then the loopback networks.
std::string clientAccessCidrText(const std::vector<std::string>& entries);

// The milter bypass CIDR table: every entry that looks like an address or network with
// " DISABLE" ("/32" or "/128" added to a bare address), then the loopback networks.
std::string milterBypassText(const std::vector<std::string>& entries);

// Where the whitelist's tables are, and the Postfix configuration a change of them captures
// with them.
struct WhitelistTables {
    std::string clientAccess = postfix::clientAccessMap();
    std::string clientAccessDb = postfix::clientAccessDb();
    std::string clientAccessCidr = postfix::clientAccessCidr();
    std::string milterBypass = postfix::milterBypassMap();
    PostfixTransactionPaths postfixConfig{};
};

// The value of smtpd_client_restrictions with the whitelist on.
std::string whitelistClientRestrictions(const WhitelistTables& tables = {});

// Switches the whitelist on ("enabled" exactly "true" with at least one entry) or off under
// mailSettingsLock and the Postfix lock. On: every entry is checked before anything is written,
// the tables are written, postmap compiles the hash table and postconf points main.cf at them.
// Off: postconf empties both settings and the tables are removed. A failure puts main.cf and the
// tables back as they were; then Postfix reloads (a failure only logged). Every refusal carries
// no "data": 400 naming a bad entry with an empty message, 500 with the write error or the
// program's output.
Outcome<> applyMailInboundWhitelist(const mailInboundWhitelistRequest& req, std::stop_token stop,
                                    const WhitelistTables& tables = {});

// The mail route of the system handler.
struct SystemHandler {
    // POST /api/v1/system/mail-inbound-whitelist
    void ApplyMailInboundWhitelist(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::inbound
