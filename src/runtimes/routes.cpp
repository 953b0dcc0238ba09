/*
 * Builds the handler objects for the customer runtimes and resource limits and binds their methods
 * to paths. registerRuntimeRoutes first constructs every handler object from the configuration,
 * then adds routes to setup.api, either directly or through groups that share a path prefix.
 * Several routes can share one handler object, which is held as const. A few slice routes bind
 * free functions instead and need no object.
 */
#include "runtimes/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "runtimes/composer/composer_handler.hpp"
#include "runtimes/cron/cron_handler.hpp"
#include "runtimes/phpconfig/opcache_handler.hpp"
#include "runtimes/phpconfig/phpconfig_handler.hpp"
#include "runtimes/phpfpm/phpfpm_handler.hpp"
#include "runtimes/quota/quota_handler.hpp"
#include "runtimes/ratelimit/rate_limit_handler.hpp"
#include "runtimes/site_handler.hpp"
#include "runtimes/slices/customer_slice_routes.hpp"
#include "runtimes/slices/slice_handler.hpp"
#include "runtimes/system_handler.hpp"

namespace tamrel::runtimes {

Result<void> registerRuntimeRoutes(RouteSetup& setup) {
    const Config& cfg = setup.cfg;
    // The one construction that can fail goes first: on an error the function returns before
    // setup.api is used, so a failed call has registered no route. The value may be moved out of
    // `phpConfigMade` only after this check.
    auto phpConfigMade = NewPHPConfigHandler(cfg);
    if (!phpConfigMade) return wrap("init phpconfig handler", phpConfigMade.error());
    // The local variables end when this function returns, so a handler lives on only through the
    // shared pointers handed to `on`.
    auto phpConfig = std::make_shared<const PHPConfigHandler>(std::move(*phpConfigMade));
    // PHPFPMHandler, like SiteHandler below, keeps the address of the configuration and not a
    // copy, so the object behind setup.cfg has to stay alive and in place for as long as requests
    // are served.
    auto phpfpmHandler = std::make_shared<const PHPFPMHandler>(PHPFPMHandler{.cfg = &cfg});
    auto slice = std::make_shared<const SliceHandler>(SliceHandler{.webRoot = cfg.webRoot});
    auto system = std::make_shared<const SystemHandler>();
    auto opcacheHandler = std::make_shared<const OPcacheHandler>();
    auto cronHandler = std::make_shared<const CronHandler>(CronHandler{.webRoot = cfg.webRoot});
    auto quotaHandler = std::make_shared<const QuotaHandler>(QuotaHandler{.webRoot = cfg.webRoot});
    // RateLimitHandler has its own string for the web root, so it holds a copy and does not depend
    // on the configuration's lifetime.
    auto rateLimitHandler =
        std::make_shared<const RateLimitHandler>(RateLimitHandler{.webRoot = cfg.webRoot});
    auto site = std::make_shared<const SiteHandler>(SiteHandler{.cfg = &cfg});
    auto composer =
        std::make_shared<const ComposerHandler>(ComposerHandler{.webRoot = cfg.webRoot});

    http::RouteGroup& api = setup.api;
    // The group's prefix goes in front of the paths below: `api` stands for /api/v1, so the first
    // route answers POST /api/v1/sites/:username/app/control.
    auto sites = api.group("/sites");
    sites.post("/:username/app/control", on(site, &SiteHandler::AppControl));
    sites.get("/:username/app/status", on(site, &SiteHandler::AppStatus));
    sites.get("/:username/app/logs", on(site, &SiteHandler::AppLogs));
    sites.post("/:username/app/install-deps", on(site, &SiteHandler::AppInstallDeps));
    sites.post("/:username/container/deploy", on(site, &SiteHandler::ContainerDeploy));
    sites.post("/:username/container/control", on(site, &SiteHandler::ContainerControl));
    sites.get("/:username/container/status", on(site, &SiteHandler::ContainerStatus));
    sites.get("/:username/container/logs", on(site, &SiteHandler::ContainerLogs));
    sites.get("/:username/container/images", on(site, &SiteHandler::ContainerImages));
    sites.post("/:username/container/images/prune", on(site, &SiteHandler::ContainerImagePrune));
    // These routes concern the host and not one customer, so they carry no :username and sit
    // directly on `api`, though the same SiteHandler answers them.
    api.post("/system/ensure-podman", on(site, &SiteHandler::EnsurePodman));
    api.post("/system/ensure-grype", on(site, &SiteHandler::EnsureGrype));
    api.post("/system/ensure-gvisor", on(site, &SiteHandler::EnsureGvisor));
    api.post("/system/scan-image", on(site, &SiteHandler::ContainerScanImage));
    api.get("/runtime-versions", on(site, &SiteHandler::RuntimeVersions));
    api.post("/runtime-versions/install", on(site, &SiteHandler::InstallRuntimeVersion));
    api.post("/runtime-versions/uninstall", on(site, &SiteHandler::UninstallRuntimeVersion));

    auto slices = api.group("/slices");
    // An empty path is the group's own path, here POST /api/v1/slices.
    slices.post("", on(slice, &SliceHandler::Create));
    slices.del("/:username", on(slice, &SliceHandler::Delete));
    slices.get("/:username", on(slice, &SliceHandler::Status));

    auto phpfpm = api.group("/phpfpm");
    phpfpm.post("/reload", on(phpfpmHandler, &PHPFPMHandler::Reload));
    phpfpm.post("/restart-user", on(phpfpmHandler, &PHPFPMHandler::RestartUser));
    phpfpm.get("/status", on(phpfpmHandler, &PHPFPMHandler::Status));
    phpfpm.get("/pool-drift", on(phpfpmHandler, &PHPFPMHandler::PoolDriftScan));
    api.get("/system/service-load", on(system, &SystemHandler::ServiceLoad));

    auto customers = api.group("/customers");
    // These are free functions that take the web root as their second argument, so `on` gets that
    // value in place of a handler object. They read ctx.param("user"), so the segment must stay
    // :user and not become :username as in the other groups.
    customers.post("/:user/slice", on(ApplyCustomerSlice, cfg.webRoot));
    customers.del("/:user/slice", on(DeleteCustomerSlice, cfg.webRoot));
    customers.get("/:user/slice-metrics", on(GetCustomerSliceMetrics, cfg.webRoot));
    // GetAllSliceMetrics takes only the context: it names no customer and so has no account to
    // check against the web root.
    api.get("/slices/metrics", on(GetAllSliceMetrics));
    api.put("/phpconfig/:username", on(phpConfig, &PHPConfigHandler::Update));
    // The Composer routes spell out the full path on `api` but belong to the same /sites/:username
    // tree as the group above.
    api.get("/sites/:username/composer/status", on(composer, &ComposerHandler::Status));
    api.post("/sites/:username/composer/install", on(composer, &ComposerHandler::Install));
    api.post("/sites/:username/composer/update", on(composer, &ComposerHandler::Update));

    auto opcache = api.group("/opcache");
    opcache.get("/:version/status", on(opcacheHandler, &OPcacheHandler::Status));
    opcache.post("/:version/reset", on(opcacheHandler, &OPcacheHandler::Reset));

    auto cron = api.group("/cron");
    cron.post("/install", on(cronHandler, &CronHandler::Install));
    // Removal is addressed by the job id alone, so the path names no customer.
    cron.del("/:job_id", on(cronHandler, &CronHandler::Remove));

    auto quota = api.group("/quota");
    quota.post("", on(quotaHandler, &QuotaHandler::Set));
    quota.get("/:username", on(quotaHandler, &QuotaHandler::Get));
    quota.del("/:username", on(quotaHandler, &QuotaHandler::Remove));

    auto ratelimit = api.group("/ratelimit");
    // Setting a limit takes the user name from the JSON body, removing one takes it from the path.
    ratelimit.post("", on(rateLimitHandler, &RateLimitHandler::Set));
    ratelimit.del("/:username", on(rateLimitHandler, &RateLimitHandler::Delete));
    return {};
}

}  // namespace tamrel::runtimes
