/*
 * Builds and installs the nginx vhost for a domain's two autoconfiguration hosts. The lineage
 * name, the live directory and the vhost path derive from the domain, so enabling, disabling and
 * the start-up pass arrive at the same files without keeping a record. writeAutoconfigHTTPSVhost
 * ties the rest together: certificate present, agent address, claim, rendered text, then the
 * transaction. Whatever fails before the transaction leaves the old file untouched.
 */
#include "certdns/autoconfig/autoconfig_vhost.hpp"

#include <fmt/format.h>

#include "core/certchain/letsencrypt_paths.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/read_file.hpp"
#include "core/net/ip_text.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/patterns/patterns.hpp"
#include "core/tmpl/render_embedded.hpp"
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
    // The parsed number, not the configured text, goes into the address, so no stray text can
    // follow the colon.
    const std::optional<int> port = net::parsePortNumber(cfg.agentPort);
    if (!port) return failf("agent port {:?} is no port number", cfg.agentPort);
    auto host = agentProxyHost(cfg.agentBindAddr);
    if (!host) return std::unexpected(host.error());
    return fmt::format("https://{}:{}", *host, *port);
}

Result<std::string> autoconfigVhostText(std::string_view domain, std::string_view agentAddress) {
    return tmpl::renderEmbeddedTemplate("nginx_autoconfig.tmpl",
                                        Json{{"Domain", domain},
                                             {"LiveDir", autoconfigLiveDir(domain)},
                                             {"AgentAddress", agentAddress}});
}

// enableAutoconfig asks this before certbot runs and writeAutoconfigHTTPSVhost asks again, which
// also covers the start-up pass.
Result<void> checkAutoconfigClaim(const Config& cfg, std::string_view domain) {
    return customer::checkVhostClaim(cfg, {.customer = "",
                                           .serverNames = {fmt::format("autoconfig.{}", domain),
                                                           fmt::format("autodiscover.{}", domain)},
                                           .files = {autoconfigVhostPath(domain)}});
}

Result<void> writeAutoconfigHTTPSVhost(const Config& cfg, std::string_view domain) {
    const std::string live = autoconfigLiveDir(domain);
    // nginx refuses a configuration whose certificate file is missing, so the vhost is not written
    // ahead of certbot's files.
    if (!fs::fileExists(live + "/fullchain.pem")) return failf("cert not found at {}", live);
    auto agentAddress = agentProxyAddress(cfg);
    if (!agentAddress) return std::unexpected(agentAddress.error());

    if (auto claimed = checkAutoconfigClaim(cfg, domain); !claimed) return claimed;

    const std::string path = autoconfigVhostPath(domain);
    auto rendered = autoconfigVhostText(domain, *agentAddress);
    if (!rendered) return std::unexpected(rendered.error());
    const std::string& text = *rendered;
    // Equal text ends here with success. enableAutoconfig relies on that: it compares the file
    // before and after to see whether nginx still has to reload for a new certificate alone. A
    // missing or unreadable file goes on to be written.
    if (auto current = fs::readFile(path); current && *current == text) return {};
    return nginx::applyWebserverChange(
        cfg, fmt::format("autoconfig vhost {}", domain), [&]() -> Result<void> {
            if (auto written = fs::writeFileAtomic(path, text, 0644); !written) {
                return wrapf(written.error(), "write vhost: {}");
            }
            return {};
        });
}

}  // namespace tamrel::certdns
