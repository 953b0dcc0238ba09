#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "certdns/certs/acme_webroot.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::mailsvc::mtasts {

// The policy host of a mail domain: "mta-sts.<domain>" serves the domain's policy text over
// HTTPS at "/.well-known/mta-sts.txt" with a certificate obtained through the ACME HTTP
// challenge. Every `domain` here is a checked domain name in lower case, so one domain in any
// capitals names one policy host, one lineage and one set of files.

inline constexpr std::string_view vhostPrefix = "09-tamrel-mta-sts-";
inline constexpr const char* policyDir = "/var/lib/tamrel/mta-sts";

// Where the policy files and the vhosts go, and the webroot the ACME challenge is served from.
struct MTASTSPaths {
    std::string policyDir = mtasts::policyDir;
    std::string vhostDir = nginx::sitesEnabledDir();
    std::string webroot = certdns::acmeWebroot;
};

// "mta-sts.<domain>"
std::string policyHost(std::string_view domain);
// "tamrel-mta-sts-<domain>", and its directory under letsencrypt::liveDir()
std::string certName(std::string_view domain);
std::string certDir(std::string_view domain);
// "/var/lib/tamrel/mta-sts/<domain>.txt"
std::string policyPath(std::string_view domain, const MTASTSPaths& paths = {});
// "<nginx sites-enabled>/09-tamrel-mta-sts-<domain>.conf"
std::string vhostPath(std::string_view domain, const MTASTSPaths& paths = {});

// The policy text, each line ending with CR LF: the mode "enforce" or "none" when `mode` is
// exactly that, else "testing"; one "mx:" line per non-empty entry, trimmed and without one
// trailing "."; the lifetime, 604800 when below 1.
std::string buildMTASTSPolicy(std::string_view mode, const std::vector<std::string>& mx,
                              std::int64_t maxAge);

// An MX entry as the policy writes it: trimmed, one trailing "." removed.
std::string policyMxHost(std::string_view entry);

enum class VhostStage { httpOnly, withHttps };

// The vhost text: the port-80 server serving only the ACME challenge path, and, in the second
// stage, the HTTPS server serving the policy file and 404 for everything else
// (mail_mta_sts.tmpl).
Result<std::string> mtaStsVhostText(std::string_view domain, VhostStage stage,
                                    const MTASTSPaths& paths = {});

// The policy host and its vhost file, a vhost of no customer, must not be another customer's
// (customer::checkVhostClaim); `names` false checks the file alone, for a removal.
Result<void> checkMTASTSClaim(const Config& cfg, std::string_view domain, bool names = true,
                              const MTASTSPaths& paths = {});

// Writes the vhost of `stage` inside an nginx transaction: nginx tests and reloads it, and a
// text nginx refuses or a failed reload puts the previous file back (or removes a new one).
// The second stage fails with "cert not found at <cert dir>" before anything is written while
// the lineage has no fullchain.pem.
Result<void> writeMTASTSVhost(const Config& cfg, std::string_view domain, VhostStage stage,
                              const MTASTSPaths& paths = {});

// Takes the vhost away inside an nginx transaction (nothing runs when there is none), then the
// policy file. The lineage stays.
Result<void> removeMTASTS(const Config& cfg, std::string_view domain,
                          const MTASTSPaths& paths = {});

}  // namespace tamrel::mailsvc::mtasts
