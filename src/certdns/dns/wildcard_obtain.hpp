#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "certdns/dns/wildcard_request.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/config/agent_paths.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// Where a wildcard certificate's hooks are made and its lineage is looked for: the host's,
// unless a test gives others.
struct WildcardPaths {
    std::string hooks = agentpaths::acmeHooksDir();
    std::string live = letsencrypt::liveDir();
};

// The certbot run of an order whose hook scripts lie in `hookDir`: the domain and its wildcard
// through DNS-01, issued again even when a lineage already holds them.
std::vector<std::string> wildcardCertonlyArgs(const WildcardOrder& order,
                                              const std::string& hookDir);

// Writes into the order's hook directory `dir` the API key file (mode 0600) and the auth and
// cleanup hooks (mode 0700). Refusals (500): "Auth-Hook konnte nicht erstellt werden" when the
// key file or the auth hook cannot be written, "Cleanup-Hook konnte nicht erstellt werden" for
// the cleanup hook.
Outcome<> writeWildcardHooks(const WildcardOrder& order, const std::string& dir);

// A certificate for the domain and its wildcard: the answer of POST /ssl/obtain-wildcard.
struct WildcardCertificate {
    std::string domain;
    std::string wildcard;
    std::string certPath;
    std::string keyPath;
    std::string expiry;  // the day 90 days from now, "YYYY-MM-DD" in local time

    static constexpr auto fields() {
        using W = WildcardCertificate;
        return std::tuple{field("domain", &W::domain).domain(), field("wildcard", &W::wildcard),
                          field("cert_path", &W::certPath).path(),
                          field("key_path", &W::keyPath).path(), field("expiry", &W::expiry)};
    }
};

// Under the domain's lock, a certificate for the domain and its wildcard from the certificate
// authority through certbot's DNS-01 challenge. certbot's hooks set and remove the challenge TXT
// record through the PowerDNS API the order names. The hooks and the API key (in a file of its
// own, never on a command line or in a script) live in a root-only directory that stays while the
// lineage's renewal file names it, since certbot runs the hooks again at every renewal; the hook
// directories of the domain that no lineage names go whatever the outcome. Refusals (500): the
// hook directory or a hook cannot be written, or certbot fails (with its output as data).
Outcome<WildcardCertificate> obtainWildcardCertificate(const WildcardOrder& order,
                                                       const WildcardPaths& paths = {});

}  // namespace tamrel::certdns
