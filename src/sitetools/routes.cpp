#include "sitetools/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"

namespace tamrel::sitetools {

void registerSiteToolRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    auto sites = api.group("/sites");
    sites.post("/:username/cli", pending("SiteHandler::RunSiteCLI"));
    sites.get("/:username/export", pending("SiteHandler::Export"));
    sites.post("/:username/import", pending("SiteHandler::Import"));
    api.post("/system/site-diagnostics", pending("SiteDiagnosticsHandler::Diagnose"));

    auto system = api.group("/system");
    system.post("/orphans", pending("SiteHandler::ListOrphans"));
    system.post("/orphans/cleanup", pending("SiteHandler::CleanupOrphan"));
    system.post("/apache-orphans", pending("SiteHandler::ListApacheOrphans"));
    system.post("/apache-orphans/cleanup", pending("SiteHandler::CleanupApacheOrphan"));
    system.post("/site-presence", pending("SiteHandler::CheckSitePresence"));
    system.post("/webroot-permissions", pending("SiteHandler::WebrootPermissions"));
    api.get("/sites/:username/screenshot", pending("ScreenshotHandler::TakeScreenshot"));
    api.post("/screenshots/refresh", pending("ScreenshotHandler::RefreshScreenshots"));

    auto htpasswd = api.group("/htpasswd");
    htpasswd.post("", pending("HtpasswdHandler::Create"));
    htpasswd.del("", pending("HtpasswdHandler::Delete"));
    htpasswd.put("/toggle", pending("HtpasswdHandler::Toggle"));

    auto errordocs = api.group("/errordocs");
    errordocs.post("", pending("ErrorDocHandler::Create"));
    errordocs.del("", pending("ErrorDocHandler::Delete"));
    errordocs.put("/toggle", pending("ErrorDocHandler::Toggle"));
    api.get("/traffic/:username", pending("TrafficHandler::GetTraffic"));

    auto stats = api.group("/stats");
    stats.post("/data", pending("StatsHandler::StatsData"));
    stats.get("/:username/domains", pending("StatsHandler::Domains"));

    auto web = api.group("/web");
    web.get("/config", pending("WebConfigHandler::Get"));
    web.put("/config", pending("WebConfigHandler::Update"));

    auto filemanager = api.group("/filemanager");
    filemanager.get("/list", pending("FileManagerHandler::List"));
    filemanager.get("/read", pending("FileManagerHandler::Read"));
    filemanager.post("/write", pending("FileManagerHandler::Write"));
    filemanager.post("/mkdir", pending("FileManagerHandler::Mkdir"));
    filemanager.post("/relocate-subdomain", pending("FileManagerHandler::RelocateSubdomain"));
    filemanager.post("/rename", pending("FileManagerHandler::Rename"));
    filemanager.del("", pending("FileManagerHandler::Delete"));
    filemanager.post("/chmod", pending("FileManagerHandler::Chmod"));
    filemanager.get("/download", pending("FileManagerHandler::Download"));
    filemanager.post("/upload", pending("FileManagerHandler::Upload"));
    filemanager.get("/disk", pending("FileManagerHandler::DiskUsage"));
    filemanager.post("/bulk-delete", pending("FileManagerHandler::BulkDelete"));
    filemanager.post("/copy", pending("FileManagerHandler::Copy"));
    filemanager.post("/move", pending("FileManagerHandler::Move"));
    filemanager.post("/fix-permissions", pending("FileManagerHandler::FixPermissions"));
}

}  // namespace tamrel::sitetools
