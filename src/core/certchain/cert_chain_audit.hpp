#pragma once

#include <string>
#include <vector>

namespace tamrel {

// The certificate files the agent's services serve, in audit order: certbot's live chains, the
// certificates uploaded for sites, the Postfix and Dovecot SNI certificates, then the panel
// certificate when its link leads to something.
std::vector<std::string> certChainFilesToAudit();

// Checks every file of certChainFilesToAudit, logs each one that lacks its intermediate and
// returns those paths. Only reports: nothing is repaired.
std::vector<std::string> auditCertChains();

}  // namespace tamrel
