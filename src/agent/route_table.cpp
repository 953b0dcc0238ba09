#include "agent/route_table.hpp"

#include "agent/core_routes.hpp"
#include "backup/restore/restored_repairs.hpp"
#include "backup/routes.hpp"
#include "certdns/routes.hpp"
#include "core/http/middleware.hpp"
#include "core/routes/route_setup.hpp"
#include "core/site_handler.hpp"
#include "databases/routes.hpp"
#include "firewall/routes.hpp"
#include "ftp/routes.hpp"
#include "hostadmin/routes.hpp"
#include "joomla/routes.hpp"
#include "mail/routes.hpp"
#include "mailsvc/routes.hpp"
#include "prestashop/routes.hpp"
#include "roles/routes.hpp"
#include "runtimes/routes.hpp"
#include "security/routes.hpp"
#include "sites/routes.hpp"
#include "sitetools/routes.hpp"
#include "staging/routes.hpp"
#include "startup/nginx/nginx_perf_tuning.hpp"
#include "startup/nginx/nginx_strict_include.hpp"
#include "startup/sites/site_log_migration.hpp"
#include "wordpress/routes.hpp"

namespace tamrel {

Result<std::unique_ptr<http::Router>> buildRouter(const Config& cfg) {
    auto router = std::make_unique<http::Router>();
    router->use(http::recoveryMiddleware());
    router->use(http::requestLogger());

    // The shared state first: a template that does not parse stops the start before any
    // subsystem makes its handler objects (some start background work when made).
    auto site = newSiteHandler(cfg);
    if (!site) return wrap("init site handler", site.error());

    http::RouteGroup root(*router, "");
    http::RouteGroup api(*router, "/api/v1", {http::bearerToken(cfg.agentToken)});
    RouteSetup setup{.root = root,
                     .api = api,
                     .cfg = cfg,
                     .site = std::make_shared<const SiteHandlerState>(std::move(*site))};

    // Each subsystem binds its own routes, in the order of the subsystems.
    registerCoreRoutes(setup);
    if (auto made = runtimes::registerRuntimeRoutes(setup); !made)
        return std::unexpected(made.error());
    sites::registerSiteRoutes(setup);
    sitetools::registerSiteToolRoutes(setup);
    databases::registerDatabaseRoutes(setup);
    ftp::registerFtpRoutes(setup);
    certdns::registerCertDnsRoutes(setup);
    mail::registerMailRoutes(setup);
    mailsvc::registerMailServiceRoutes(setup);
    // A restore's old files get the start-up repairs that own them.
    backup::setRestoreRepairs({.migrateSiteLogs = startup::migrateSiteLogs,
                               .strictSitesInclude = startup::ensureNginxStrictInclude});
    backup::registerBackupRoutes(setup);
    firewall::registerFirewallRoutes(setup);
    security::registerSecurityRoutes(setup);
    hostadmin::registerHostAdminRoutes(setup);
    // The web role's set-up ends with the start-up's nginx tuning, so the micro-cache zone the
    // site vhosts name is there before the agent's next start.
    roles::registerRoleRoutes(setup, [&cfg] { startup::RunNginxPerfTuning(cfg); });
    wordpress::registerWordPressRoutes(setup);
    joomla::registerJoomlaRoutes(setup);
    prestashop::registerPrestaShopRoutes(setup);
    staging::registerStagingRoutes(setup);
    return router;
}

}  // namespace tamrel
