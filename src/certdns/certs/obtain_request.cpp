/*
 * Reads values out of an obtain request in the form the certificate code works with: trimmed
 * credentials and a cleaned list of names.
 */
#include "certdns/certs/obtain_request.hpp"

#include <algorithm>

#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::certdns {

std::string ObtainSSLRequest::dnsCred(std::string_view key) const {
    // A missing key and a blank value both give "", so callers cannot tell them apart.
    auto it = DNSCredentials.find(std::string(key));
    if (it == DNSCredentials.end()) return {};
    return std::string(text::trimSpace(it->second));
}

std::vector<std::string> certificateNames(const ObtainSSLRequest& request) {
    std::vector<std::string> names{request.Domain};
    for (const std::string& alias : request.Aliases) {
        std::string name(text::trimSpace(alias));
        if (name.empty() || !patterns::matches(patterns::domainNamePattern(), name)) continue;
        if (std::ranges::find(names, name) != names.end()) continue;
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace tamrel::certdns
