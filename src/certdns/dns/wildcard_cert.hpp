#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::certdns {

// The body of POST /ssl/obtain-wildcard.
struct obtainWildcardRequest {
    std::string Domain;
    std::string Email;
    std::string PdnsAPIURL;
    std::string PdnsAPIKey;
    std::string ZoneName;

    static constexpr auto fields() {
        return std::tuple(requiredField("domain", &obtainWildcardRequest::Domain),
                          requiredField("email", &obtainWildcardRequest::Email),
                          requiredField("pdns_api_url", &obtainWildcardRequest::PdnsAPIURL),
                          requiredField("pdns_api_key", &obtainWildcardRequest::PdnsAPIKey),
                          requiredField("zone_name", &obtainWildcardRequest::ZoneName));
    }
};

// A wildcard request whose values may go into certbot's arguments and the hook scripts: the
// API address without a trailing "/", the zone with its final ".".
struct WildcardOrder {
    std::string domain;
    std::string email;
    std::string apiURL;
    std::string apiKey;
    std::string zone;
};

// Checks the request in the route's order (domain, e-mail, zone, API address, API key): the
// address must start with "http" and neither it nor the key may hold white space, a quote or a
// character that ends or opens a shell word or command. Refusals are 400.
Outcome<WildcardOrder> checkWildcardRequest(const obtainWildcardRequest& request);

// The certbot run of an order whose hook scripts lie in `hookDir`: the domain and its wildcard
// through DNS-01, issued again even when a lineage already holds them.
std::vector<std::string> wildcardCertonlyArgs(const WildcardOrder& order,
                                              const std::string& hookDir);

// A certificate for the domain and its wildcard.
struct WildcardCertificate {
    std::string wildcard;
    std::string certPath;
    std::string keyPath;
    std::string expiry;  // the day 90 days from now, "YYYY-MM-DD" in local time
};

// Under the domain's lock, a certificate for the domain and its wildcard from the certificate
// authority through certbot's DNS-01 challenge. certbot's hooks set and remove the challenge TXT
// record through the PowerDNS API the order names. The hooks and the API key (in a file of its
// own, never on a command line or in a script) live in a root-only directory that stays while the
// lineage's renewal file names it, since certbot runs the hooks again at every renewal; the hook
// directories of the domain that no lineage names go whatever the outcome. Refusals (500): the
// hook directory or a hook cannot be written, or certbot fails (with its output as data).
Outcome<WildcardCertificate> obtainWildcardCertificate(const WildcardOrder& order);

// POST /ssl/obtain-wildcard.
void ObtainWildcardSSL(http::Context& ctx);

}  // namespace tamrel::certdns
