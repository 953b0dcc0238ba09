#pragma once

#include <string>

#include "core/apache/apache_paths.hpp"
#include "core/config/config.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/host/host_paths.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/paths/apparmor_paths.hpp"
#include "core/routes/refusal.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/vhosts/nginx_include_dirs.hpp"

namespace tamrel::sites {

// The directories outside the configuration where a customer's site leaves files (the roots of
// the site log tree and of the customers' temporary directories among them), and where the
// reloads of the shared PHP-FPM masters look for orphaned pools.
struct SiteTeardownPaths {
    std::string apacheSitesEnabled = apache::sitesEnabledDir();
    std::string apacheSitesAvailable = apache::sitesAvailableDir();
    std::string customCertsDir = host::customCertsDir;
    std::string appArmorProfilesDir = apparmor::profilesDir();
    runtimes::OrphanPoolPaths orphanPools;
    NginxIncludeDirs includes;
    std::string wafExclusions = nginx::modsecDir();
    std::string siteLogs = std::string(sitelogs::siteLogsRoot);
    std::string customerTmp = customer::customerTmpRoot;
};

// Removes everything of the customer's site, every step whatever failed before: its vhosts
// (nginx reloaded when there were any), its own PHP-FPM master, its shared pools (each branch's
// master reloaded), the account with its home and private temporary directory, its site logs,
// its nginx include files and WAF exclusions, the Apache backend sites naming its PHP-FPM socket
// (Apache reloaded), its uploaded certificates and those of the domains its vhosts served that
// no vhost serves now, its application unit and environment file, its AppArmor profile and its
// slice. The caller holds the customer's lock and has checked that the customer is one of ours
// or gone. Refuses with 500 "Site deletion completed with errors" and the failures that count,
// joined by "; ".
Outcome<> deleteSite(const Config& cfg, const std::string& user,
                     const SiteTeardownPaths& paths = {});

}  // namespace tamrel::sites
