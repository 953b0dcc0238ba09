/*
 * Binds HTTP methods and paths to handlers in one pass; no request is served here. Related routes
 * share a path prefix through a group and mostly one handler object, held by a shared pointer
 * because the local variables end with this function while the routes live on. Several handlers
 * take the address of the configuration, so setup.cfg must stay alive and in place for as long as
 * the routes answer.
 */
#include "sitetools/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "sitetools/files/filemanager_handler.hpp"
#include "sitetools/orphans/orphan_handler.hpp"
#include "sitetools/reports/site_diagnostics_handler.hpp"
#include "sitetools/reports/stats_handler.hpp"
#include "sitetools/reports/traffic_handler.hpp"
#include "sitetools/screenshots/screenshot_handler.hpp"
#include "sitetools/transfer/site_transfer_routes.hpp"
#include "sitetools/webconf/errordoc_handler.hpp"
#include "sitetools/webconf/htpasswd_handler.hpp"
#include "sitetools/webconf/webconfig_handler.hpp"

namespace tamrel::sitetools {

void registerSiteToolRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    // A group puts its prefix before the paths registered on it: "/:username/cli" becomes
    // /sites/:username/cli under the prefix of api.
    auto sites = api.group("/sites");
    sites.post("/:username/cli", on(RunSiteCLI, &setup.cfg));
    sites.get("/:username/export", on(ExportSite));
    sites.post("/:username/import", on(ImportSite, &setup.cfg));
    // The system group is made only further down, so this path spells out its /system prefix
    // itself.
    api.post("/system/site-diagnostics",
             on(std::make_shared<const SiteDiagnosticsHandler>(
                    SiteDiagnosticsHandler{.webRoot = setup.cfg.webRoot}),
                &SiteDiagnosticsHandler::Diagnose));

    auto system = api.group("/system");
    // The six routes below share this one object. It is const, so a handler method bound here must
    // be const too, and data of a single request belongs in the method's locals, not in members.
    auto orphans = std::make_shared<const SiteHandler>(SiteHandler{setup.site});
    system.post("/orphans", on(orphans, &SiteHandler::ListOrphans));
    system.post("/orphans/cleanup", on(orphans, &SiteHandler::CleanupOrphan));
    system.post("/apache-orphans", on(orphans, &SiteHandler::ListApacheOrphans));
    system.post("/apache-orphans/cleanup", on(orphans, &SiteHandler::CleanupApacheOrphan));
    system.post("/site-presence", on(orphans, &SiteHandler::CheckSitePresence));
    system.post("/webroot-permissions", on(orphans, &SiteHandler::WebrootPermissions));
    auto screenshots = std::make_shared<const ScreenshotHandler>(ScreenshotHandler{&setup.cfg});
    // TakeScreenshot reads the parameter by the name "username", so the placeholder here and the
    // name there must change together. The domain, the page path and the refresh flag come from
    // the query instead.
    api.get("/sites/:username/screenshot", on(screenshots, &ScreenshotHandler::TakeScreenshot));
    // Answers as soon as the list is handed to a detached thread; that thread owns its list and
    // browser path and does not use the handler.
    api.post("/screenshots/refresh", on(screenshots, &ScreenshotHandler::RefreshScreenshots));

    auto protection = std::make_shared<const HtpasswdHandler>(HtpasswdHandler{.cfg = &setup.cfg});
    auto htpasswd = api.group("/htpasswd");
    // The empty path stands for the group's own prefix, so creating and deleting share /htpasswd
    // and are told apart by the HTTP method alone.
    htpasswd.post("", on(protection, &HtpasswdHandler::Create));
    htpasswd.del("", on(protection, &HtpasswdHandler::Delete));
    htpasswd.put("/toggle", on(protection, &HtpasswdHandler::Toggle));

    auto errorDocs = std::make_shared<const ErrorDocHandler>(ErrorDocHandler{.cfg = &setup.cfg});
    auto errordocs = api.group("/errordocs");
    errordocs.post("", on(errorDocs, &ErrorDocHandler::Create));
    errordocs.del("", on(errorDocs, &ErrorDocHandler::Delete));
    errordocs.put("/toggle", on(errorDocs, &ErrorDocHandler::Toggle));
    api.get("/traffic/:username",
            on(std::make_shared<const TrafficHandler>(TrafficHandler{.webRoot = setup.cfg.webRoot}),
               &TrafficHandler::GetTraffic));

    auto stats = api.group("/stats");
    // Given the web root rather than the whole configuration: a statistics route that needs
    // another setting needs another member, filled in here.
    auto statsHandler =
        std::make_shared<const StatsHandler>(StatsHandler{.webRoot = setup.cfg.webRoot});
    stats.post("/data", on(statsHandler, &StatsHandler::StatsData));
    stats.get("/:username/domains", on(statsHandler, &StatsHandler::Domains));

    auto webConfig = std::make_shared<const WebConfigHandler>(WebConfigHandler{.cfg = &setup.cfg});
    auto web = api.group("/web");
    web.get("/config", on(webConfig, &WebConfigHandler::Get));
    web.put("/config", on(webConfig, &WebConfigHandler::Update));

    auto filemanager = api.group("/filemanager");
    auto files = std::make_shared<const FileManagerHandler>(FileManagerHandler{setup.cfg.webRoot});
    filemanager.get("/list", on(files, &FileManagerHandler::List));
    filemanager.get("/read", on(files, &FileManagerHandler::Read));
    filemanager.post("/write", on(files, &FileManagerHandler::Write));
    filemanager.post("/mkdir", on(files, &FileManagerHandler::Mkdir));
    filemanager.post("/relocate-subdomain", on(files, &FileManagerHandler::RelocateSubdomain));
    filemanager.post("/rename", on(files, &FileManagerHandler::Rename));
    // This DELETE answers at the bare /filemanager, while bulk-delete below is a POST with a path
    // of its own.
    filemanager.del("", on(files, &FileManagerHandler::Delete));
    filemanager.post("/chmod", on(files, &FileManagerHandler::Chmod));
    filemanager.get("/download", on(files, &FileManagerHandler::Download));
    filemanager.post("/upload", on(files, &FileManagerHandler::Upload));
    filemanager.get("/disk", on(files, &FileManagerHandler::DiskUsage));
    filemanager.post("/bulk-delete", on(files, &FileManagerHandler::BulkDelete));
    filemanager.post("/copy", on(files, &FileManagerHandler::Copy));
    filemanager.post("/move", on(files, &FileManagerHandler::Move));
    filemanager.post("/fix-permissions", on(files, &FileManagerHandler::FixPermissions));
}

}  // namespace tamrel::sitetools
