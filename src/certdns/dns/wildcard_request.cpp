/*
 * Turns a request body into a WildcardOrder, or into the refusal of the first check that fails.
 * wildcardHookScript puts the address and the zone between single quotes without escaping them, so
 * it depends on the checks made here.
 */
#include "certdns/dns/wildcard_request.hpp"

#include "certdns/certs/certbot_email.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::certdns {

namespace {

// Characters that could end an argument or a quoted word of the hook scripts, or open a
// command inside one.
constexpr std::string_view scriptForbidden = " \t\n\r;|&$`\\\"'<>(){}";

bool holdsAny(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

}  // namespace

Outcome<WildcardOrder> checkWildcardRequest(const obtainWildcardRequest& request) {
    if (!patterns::matches(patterns::domainNamePattern(), request.Domain)) {
        return refuse(400, "invalid domain", "Ungültiger Domain-Name");
    }
    if (!isCertbotEmailSafe(request.Email)) {
        return refuse(400, "invalid email", "Ungültige E-Mail");
    }
    std::string_view zoneName = request.ZoneName;
    // One final dot is taken off for the match and put back in the order, so "example.com" and
    // "example.com." both give the zone "example.com.".
    if (zoneName.ends_with('.')) zoneName.remove_suffix(1);
    if (!patterns::matches(patterns::domainNamePattern(), zoneName)) {
        return refuse(400, "invalid zone_name", "Ungültiger Zonen-Name");
    }
    std::string_view url = request.PdnsAPIURL;
    if (!url.starts_with("http") || holdsAny(url, scriptForbidden)) {
        return refuse(400, "invalid pdns_api_url", "Ungültige PowerDNS-URL");
    }
    if (holdsAny(request.PdnsAPIKey, scriptForbidden)) {
        return refuse(400, "invalid pdns_api_key", "Ungültiger PowerDNS-API-Key");
    }
    while (url.ends_with('/')) url.remove_suffix(1);
    return WildcardOrder{.domain = request.Domain,
                         .email = request.Email,
                         .apiURL = std::string(url),
                         .apiKey = request.PdnsAPIKey,
                         .zone = std::string(zoneName) + "."};
}

}  // namespace tamrel::certdns
