#pragma once

#include <stop_token>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/postfix/postfix_paths.hpp"
#include "core/routes/refusal.hpp"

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

// Where the whitelist's tables are, and the Postfix configuration a change of them captures
// with them.
struct WhitelistTables {
    std::string clientAccess = postfix::clientAccessMap();
    std::string clientAccessDb = postfix::clientAccessDb();
    std::string clientAccessCidr = postfix::clientAccessCidr();
    std::string milterBypass = postfix::milterBypassMap();
    postfix::ChangePaths postfixConfig{};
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

}  // namespace tamrel::mailsvc::inbound
