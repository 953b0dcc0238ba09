#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::certdns {

// The body of POST /api/v1/ssl/obtain.
struct ObtainSSLRequest {
    std::string Domain;
    std::string Email;  // the ACME account's address
    std::vector<std::string> Aliases;
    // Empty or "http": HTTP-01 through the webroot; otherwise a key of dnsProviders().
    std::string ValidationMethod;
    std::string DNSCloudflareToken;
    std::map<std::string, std::string> DNSCredentials;

    static constexpr auto fields() {
        using R = ObtainSSLRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          requiredField("email", &R::Email).email(),
                          field("aliases", &R::Aliases),
                          field("validation_method", &R::ValidationMethod),
                          field("dns_cloudflare_token", &R::DNSCloudflareToken),
                          field("dns_credentials", &R::DNSCredentials)};
    }

    // The value of one key of DNSCredentials without surrounding white space; "" when absent.
    std::string dnsCred(std::string_view key) const;
};

// The names one certificate is requested for: the domain, then each alias trimmed, leaving out
// empty aliases, aliases that are no domain name and exact repeats of a name already listed.
std::vector<std::string> certificateNames(const ObtainSSLRequest& request);

}  // namespace tamrel::certdns
