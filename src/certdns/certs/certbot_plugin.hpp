#pragma once

#include <string>
#include <vector>

#include "certdns/certs/dns_providers.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// The one release of a provider's pip package the agent may install, with the SHA-256 digests
// of its distribution files. pip runs in hash-checking mode with exactly these, so a package
// index that serves anything else is refused; with no digest pip is never run.
struct PipPin {
    std::string version;
    std::vector<std::string> sha256;  // 64 hex digits each

    bool usable() const { return !version.empty() && !sha256.empty(); }
};

// The settings that pin the pip release of the Hetzner plugin.
inline constexpr const char* hetznerPipVersionSetting = "CERTBOT_HETZNER_PIP_VERSION";
inline constexpr const char* hetznerPipDigestSetting = "CERTBOT_HETZNER_PIP_SHA256";

// The pin read from the agent's environment: the version, and the digests separated by commas or
// blanks. A version or digest that does not look like one leaves the pin unusable.
PipPin hetznerPipPinFromEnvironment();

// True when "certbot plugins" ends without error and its output names the plugin.
bool certbotListsPlugin(const std::string& pluginName);

// Makes certbot list the provider's plugin: nothing when it does already; otherwise apt-get
// update and install of the Debian package, then, for a provider with a pip package and a usable
// pin, one pinned hash-checked pip install. Fails with the reason the plugin is still missing.
Result<void> ensureCertbotDNSPlugin(const DnsProvider& provider, const PipPin& pin);

}  // namespace tamrel::certdns
