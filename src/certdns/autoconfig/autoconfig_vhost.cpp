#include "certdns/autoconfig/autoconfig_vhost.hpp"

#include <fmt/format.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/net/ip_text.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/patterns/patterns.hpp"
#include "core/txn/config_transaction.hpp"

namespace tamrel::certdns {

namespace {

// The host part of the agent's address as nginx writes it.
Result<std::string> agentProxyHost(const std::string& bindAddr) {
    if (bindAddr.empty()) return "127.0.0.1";
    if (bindAddr.find('/') == std::string::npos && net::isIPOrCIDR(bindAddr)) {
        const std::string address = *net::canonicalIPOrCIDR(bindAddr);
        if (address == "0.0.0.0" || address == "::") return "127.0.0.1";
        if (address.find(':') != std::string::npos) return "[" + address + "]";
        return address;
    }
    if (patterns::matches(patterns::hostnamePattern(), bindAddr)) return bindAddr;
    return failf("agent bind address {:?} is no address nginx can proxy to", bindAddr);
}

}  // namespace

std::string autoconfigLineage(std::string_view domain) {
    return fmt::format("tamrel-autoconfig-{}", domain);
}

std::string autoconfigLiveDir(std::string_view domain) {
    return letsencrypt::lineageDir(autoconfigLineage(domain));
}

std::string autoconfigVhostPath(std::string_view domain) {
    return fmt::format("{}/{}{}{}", nginx::sitesEnabledDir(), autoconfigVhostPrefix, domain,
                       autoconfigVhostSuffix);
}

Result<std::string> agentProxyAddress(const Config& cfg) {
    const std::optional<int> port = net::parsePortNumber(cfg.agentPort);
    if (!port) return failf("agent port {:?} is no port number", cfg.agentPort);
    auto host = agentProxyHost(cfg.agentBindAddr);
    if (!host) return std::unexpected(host.error());
    return fmt::format("https://{}:{}", *host, *port);
}

std::string autoconfigVhostText(std::string_view domain, std::string_view agentAddress) {
    const std::string live = autoconfigLiveDir(domain);
    const std::string proxy =
        fmt::format(" {{ proxy_pass {}; proxy_set_header Host $host; }}\n", agentAddress);
    std::string text = fmt::format(
        "# Managed by tamrel Sitedesk — mail autoconfiguration (HTTPS) for {0}.\n"
        "server {{\n"
        "    listen 443 ssl;\n"
        "    listen [::]:443 ssl;\n"
        "    server_name autoconfig.{0} autodiscover.{0};\n"
        "\n"
        "    ssl_certificate     {1}/fullchain.pem;\n"
        "    ssl_certificate_key {1}/privkey.pem;\n"
        "\n",
        domain, live);
    for (std::string_view location :
         {"= /mail/config-v1.1.xml", "= /.well-known/autoconfig/mail/config-v1.1.xml",
          R"(~* ^/autodiscover/autodiscover\.(xml|json)$)", "= /email/mobileconfig"}) {
        text += fmt::format("    location {}{}", location, proxy);
    }
    text +=
        "    location / { return 404; }\n"
        "}\n";
    return text;
}

Result<void> checkAutoconfigClaim(const Config& cfg, std::string_view domain) {
    return customer::checkVhostClaim(cfg, {.customer = "",
                                           .serverNames = {fmt::format("autoconfig.{}", domain),
                                                           fmt::format("autodiscover.{}", domain)},
                                           .files = {autoconfigVhostPath(domain)}});
}

Result<void> writeAutoconfigHTTPSVhost(const Config& cfg, std::string_view domain) {
    const std::string live = autoconfigLiveDir(domain);
    if (!fs::fileExists(live + "/fullchain.pem")) return failf("cert not found at {}", live);
    auto agentAddress = agentProxyAddress(cfg);
    if (!agentAddress) return std::unexpected(agentAddress.error());

    if (auto claimed = checkAutoconfigClaim(cfg, domain); !claimed) return claimed;

    const std::string path = autoconfigVhostPath(domain);
    const std::string text = autoconfigVhostText(domain, *agentAddress);
    if (auto current = fs::readFile(path); current && *current == text) return {};
    return applyNginxChange(cfg, fmt::format("autoconfig vhost {}", domain), [&]() -> Result<void> {
        if (auto written = fs::writeFileAtomic(path, text, 0644); !written) {
            return wrapf(written.error(), "write vhost: {}");
        }
        return {};
    });
}

}  // namespace tamrel::certdns
