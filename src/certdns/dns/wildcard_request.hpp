#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// The body of POST /ssl/obtain-wildcard.
struct obtainWildcardRequest {
    std::string Domain;
    std::string Email;
    std::string PdnsAPIURL;
    std::string PdnsAPIKey;
    std::string ZoneName;

    static constexpr auto fields() {
        return std::tuple(requiredField("domain", &obtainWildcardRequest::Domain).domain(),
                          requiredField("email", &obtainWildcardRequest::Email).email(),
                          requiredField("pdns_api_url", &obtainWildcardRequest::PdnsAPIURL),
                          requiredField("pdns_api_key", &obtainWildcardRequest::PdnsAPIKey),
                          requiredField("zone_name", &obtainWildcardRequest::ZoneName).domain());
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

}  // namespace tamrel::certdns
