#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/audit/audit_check.hpp"
#include "security/audit/audit_probes.hpp"

namespace tamrel::security {

// The hardening findings, in their order: "ftp_tls", "ssl_chain", "clickjacking_header",
// "ssh_crypto" and "server_banner", each where its subject exists.
AuditFindings hardeningChecks(AuditProbes& probes);

// "ftp_tls" from ProFTPD's configuration texts joined; none when they are empty.
std::optional<SecurityAuditCheck> ftpTLSCheck(std::string_view config);

// A served certificate file: the name of its directory and how many certificates it holds.
struct ChainFile {
    std::string dir;
    int certificates = 0;
};

// "ssl_chain"; none without a certificate.
std::optional<SecurityAuditCheck> sslChainCheck(const std::vector<ChainFile>& files);

// "clickjacking_header" from the panel's own vhost; none when it is empty.
std::optional<SecurityAuditCheck> clickjackingCheck(std::string_view vhost);

// "ssh_crypto" from sshd's dump; none when it is empty.
std::optional<SecurityAuditCheck> sshCryptoCheck(std::string_view dump);

// "server_banner" from nginx's configuration.
SecurityAuditCheck serverBannerCheck(std::string_view config);

}  // namespace tamrel::security
