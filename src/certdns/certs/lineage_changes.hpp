#pragma once

#include <string>

#include "certdns/certs/lineage_paths.hpp"
#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// Under the domain's lock: "certbot renew --force-renewal" of the lineage named after `domain`
// (a checked domain name), then, while nginx runs, a checked reload so it serves the new
// certificate, both as one change of the web server's files. Gives what certbot printed. Refusals:
// 404 "cert_not_found" without the lineage's renewal file; 409 when a renewal hook lies where users
// other than root could replace it; 500 for a certbot failure; 500 with the domain and certbot's
// output as data when only the reload failed.
Outcome<std::string> renewCertificate(const Config& cfg, const std::string& domain,
                                      const LineagePaths& paths = {});

// Under the domain's lock: "certbot revoke --delete-after-revoke" of the lineage named after
// `domain` (a checked domain name). Enabled site vhosts that name its certificate and key are
// pointed at the site's fallback pair in one nginx transaction with the certbot run, so a failed
// run puts them back and nginx never names a missing file; wildcard hook directories no other
// lineage names go with it. Refusals: 409 while configuration outside the site vhosts names the
// lineage, 500 when certbot or the transaction fails.
Outcome<> revokeCertificate(const Config& cfg, const std::string& domain);

// As revokeCertificate with "certbot delete": the lineage goes without being revoked.
Outcome<> deleteCertificate(const Config& cfg, const std::string& domain);

}  // namespace tamrel::certdns
