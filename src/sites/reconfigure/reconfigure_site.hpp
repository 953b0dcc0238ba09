#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/paths/apparmor_paths.hpp"
#include "core/php/php_paths.hpp"
#include "core/routes/refusal.hpp"
#include "core/site_handler.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/reconfigure/reconfigure_site_request.hpp"
#include "sites/vhosts/nginx_include_dirs.hpp"

namespace tamrel::sites {

// What a reconfigured site answers: the document root, PHP branch and application type in
// effect; "warnings" joins them only when there are any.
struct ReconfiguredSite {
    std::string DocumentRoot;
    std::string PHPVersion;
    std::string AppType;
    std::vector<std::string> Warnings;

    static constexpr auto fields() {
        using R = ReconfiguredSite;
        return std::tuple{field("document_root", &R::DocumentRoot).path(),
                          field("php_version", &R::PHPVersion), field("app_type", &R::AppType),
                          leftOutWhenEmpty("warnings", &R::Warnings)};
    }
};

// Where a reconfiguration looks for the installed PHP branches and writes the include files, the
// WAF exclusions and the AppArmor profile of the site, where its vhost puts the site's logs (the
// root of the site log tree), and where the reloads of the shared PHP-FPM masters look for
// orphaned pools.
struct ReconfigurePaths {
    std::string phpConfigRoot = php::configRoot();
    NginxIncludeDirs includes;
    std::string wafExclusions = nginx::modsecDir();
    std::string appArmorProfiles = apparmor::profilesDir();
    runtimes::OrphanPoolPaths orphanPools;
    std::string siteLogs = std::string(sitelogs::siteLogsRoot);
};

// Brings the customer's site in line with `request`, whose values have all been checked (the
// document root resolved inside the home, the old domain and branch emptied when malformed) and
// whose customer is one of ours. Under the customer's and the domain's lock (409 while another
// change holds either), refuses with 409 when a name of the vhost is another customer's; then
// falls back to the highest installed PHP branch when the one asked for is not (a warning), makes
// the document root, rewrites the PHP-FPM pool, makes the missing nginx include files and the WAF
// exclusions, and rewrites the vhosts as one web-server transaction; each of those refuses with
// 500 and a message of its own. After them a change of branch gets the AppArmor profile anew,
// the login shell follows "ssh_enabled" and the application unit the application type; their
// failures are only logged.
Outcome<ReconfiguredSite> reconfigureSite(const SiteHandlerState& handler, const std::string& user,
                                          ReconfigureSiteRequest request,
                                          const ReconfigurePaths& paths = {});

}  // namespace tamrel::sites
