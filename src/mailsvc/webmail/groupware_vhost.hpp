#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

// The groupware host "groupware.<domain>" of a mail domain: SOGo over TLS with its own certbot
// lineage, written straight into sites-enabled as "groupware-<domain>.conf", and the one shared
// port-80 vhost "00-tamrel-groupware.conf" that answers the ACME challenges of every groupware
// host from "/var/www/html" and redirects the rest to HTTPS.

// Where the HTTPS vhosts and the catch-all go, and the webroot the challenges are served from.
struct GroupwarePaths {
    std::string vhostDir = nginx::sitesEnabledDir();
    std::string catchall = groupwareCatchallVhost();
    std::string webroot = groupwareWebroot();
};

std::string groupwareHost(std::string_view domain);
// letsencrypt::lineageDir("groupware.<domain>")
std::string groupwareCertDir(std::string_view domain);
// "<nginx::sitesEnabledDir()>/groupware-<domain>.conf"
std::string groupwareVhostPath(std::string_view domain, const GroupwarePaths& paths = {});

// The catch-all's text (mail_groupware_catchall.tmpl).
Result<std::string> groupwareHTTPCatchallText();
// The HTTPS vhost of `domain` (mail_groupware.tmpl); `certDir` is the lineage directory without a
// trailing slash.
Result<std::string> groupwareHTTPSVhost(std::string_view domain, std::string_view certDir,
                                        std::string_view assets, std::string_view agentAddress);

// Writes the catch-all vhost; the change step of a transaction.
Result<void> writeGroupwareHTTPCatchall(const GroupwarePaths& paths = {});

// The vhost file of `domain` is no customer's and holds no vhost other than the groupware host's;
// with `checkNames`, no customer's site serves the groupware host either. A conflict (409).
Result<void> checkGroupwareClaim(const Config& cfg, std::string_view domain, bool checkNames,
                                 const GroupwarePaths& paths = {});

// Writes the catch-all and the HTTPS vhost of `domain` in the nginx transaction
// "groupware-vhost:<domain>". Fails with "groupware cert not found at <dir> (issue it first)"
// while the lineage has no fullchain.pem; then nothing is written.
Result<void> writeGroupwareVhost(const Config& cfg, std::string_view domain,
                                 const GroupwarePaths& paths = {});

// Removes the HTTPS vhost of `domain` in the transaction "remove-groupware <domain>"; the
// catch-all and the certificate stay.
Result<void> removeGroupwareVhost(const Config& cfg, std::string_view domain,
                                  const GroupwarePaths& paths = {});

}  // namespace tamrel::mailsvc
