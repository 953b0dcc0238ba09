#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "certdns/certs/obtain_request.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// One certbot DNS-01 plugin: where it comes from, how certbot selects it and what its
// credentials file holds.
struct DnsProvider {
    std::string aptPkg;      // the Debian package of the plugin
    std::string pipPkg;      // tried when the Debian package does not deliver it; empty: never
    std::string pluginName;  // as "certbot plugins" lists it
    // The certbot arguments that select the plugin, given the credentials file.
    std::function<std::vector<std::string>(const std::string& credsPath)> certbotArgs;
    // Checks the request's credentials and gives the credentials file's whole text; the error's
    // text is what the route answers with.
    std::function<Result<std::string>(const ObtainSSLRequest&)> renderCreds;
};

// The providers by validation method: "dns-cloudflare", "dns-hetzner" and "dns-rfc2136". Built
// once, read-only afterwards.
const std::map<std::string, DnsProvider, std::less<>>& dnsProviders();

std::vector<std::string> cloudflareCertbotArgs(const std::string& credsPath);
std::vector<std::string> hetznerCertbotArgs(const std::string& credsPath);
std::vector<std::string> rfc2136CertbotArgs(const std::string& credsPath);

Result<std::string> renderCloudflareCreds(const ObtainSSLRequest& request);
Result<std::string> renderHetznerCreds(const ObtainSSLRequest& request);
Result<std::string> renderRFC2136Creds(const ObtainSSLRequest& request);

// Writes `text` to "dns-<domain>.ini" in the root-only ACME tree, agentpaths::acmeSecretsDir()
// (a new file gets mode 0600, an existing one keeps its mode) and gives that path. `domain` must
// be a checked domain name. Failures: "create <dir>: <why>", "write dns credentials: <why>".
Result<std::string> writeDNSCreds(std::string_view domain, std::string_view text);

}  // namespace tamrel::certdns
