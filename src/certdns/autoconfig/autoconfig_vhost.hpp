#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// The HTTPS vhost of a mail domain's autoconfiguration hosts, "autoconfig.<domain>" and
// "autodiscover.<domain>": their certificate lineage and the vhost that passes the mail clients'
// requests to the agent. `domain` is always a checked domain name, used exactly as received.

inline constexpr std::string_view autoconfigVhostPrefix = "10-tamrel-autoconfig-";
inline constexpr std::string_view autoconfigVhostSuffix = ".conf";

// "tamrel-autoconfig-<domain>"
std::string autoconfigLineage(std::string_view domain);
// letsencrypt::lineageDir of autoconfigLineage(domain)
std::string autoconfigLiveDir(std::string_view domain);
// "<nginx::sitesEnabledDir()>/10-tamrel-autoconfig-<domain>.conf"
std::string autoconfigVhostPath(std::string_view domain);

// Where nginx reaches the agent: "https://<host>:<AGENT_PORT>". The host is the loopback address
// when the agent listens on all addresses (AGENT_BIND_ADDR empty, "0.0.0.0" or "::"), else the
// bind address, an IPv6 one in brackets. Fails for a port that is no port number and for a bind
// address that is neither an IP address nor a host name, since either would end up as nginx text.
Result<std::string> agentProxyAddress(const Config& cfg);

// The vhost text of `domain`, proxying the autoconfiguration paths to `agentAddress` and
// answering 404 for everything else: the template "nginx_autoconfig.tmpl".
Result<std::string> autoconfigVhostText(std::string_view domain, std::string_view agentAddress);

// The autoconfiguration hosts of `domain` and their vhost file, a vhost of no customer, must
// not be another customer's: customer::checkVhostClaim.
Result<void> checkAutoconfigClaim(const Config& cfg, std::string_view domain);

// Writes or refreshes the vhost of `domain` inside an nginx transaction (tested and reloaded; a
// text nginx refuses or a failed reload puts the previous file back byte for byte, or removes a
// new one). A file that already holds the current text is left alone: nothing is tested or
// reloaded. Fails with "cert not found at <live directory>" while the lineage has no
// fullchain.pem, and with checkAutoconfigClaim's conflict; then nothing is written.
Result<void> writeAutoconfigHTTPSVhost(const Config& cfg, std::string_view domain);

}  // namespace tamrel::certdns
