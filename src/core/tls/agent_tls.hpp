#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel {

// Makes sure a certificate and key exist at the given paths: an existing pair is kept as it is
// (even expired); when either file is missing a self-signed ECDSA P-256 pair valid for ten years
// replaces both. Returns false when no pair could be made.
bool ensureAgentTLS(const std::string& certPath, const std::string& keyPath);

// Where the certificate and key the agent serves lie.
struct AgentTlsPaths {
    std::string certPath;
    std::string keyPath;
};

// The pair under /etc/tamrel/agent-tls, or, on a host that has no certificate there but one
// under the legacy /etc/tamrel-sitedesk/agent-tls, that pair.
AgentTlsPaths agentCertificatePair();

// Every non-loopback address of every network interface, IPv4 and IPv6.
Result<std::vector<std::string>> getLocalIPs();

}  // namespace tamrel
