/*
 * Connects the URL paths of host administration to handler methods. Each handler object is made
 * once, as a shared pointer to const, and on() pairs it with a member function, so the routes
 * bound to one handler share one object. Handlers therefore keep no per-request state in their
 * members.
 */
#include "hostadmin/routes.hpp"

#include <memory>

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "hostadmin/log_forwarding/site_handler.hpp"
#include "hostadmin/server_settings/server_settings_handler.hpp"
#include "hostadmin/site_logs/logs_handler.hpp"
#include "hostadmin/system_handler.hpp"
#include "hostadmin/system_logs/system_logs_handler.hpp"

namespace tamrel::hostadmin {

void registerHostAdminRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    // Shared by the two cleanup routes here and the /logs routes further down.
    auto logs = std::make_shared<const LogsHandler>(LogsHandler{.webRoot = setup.cfg.webRoot});
    api.post("/system/cleanup-site-logs", on(logs, &LogsHandler::CleanupSiteLogs));
    api.post("/system/cleanup-php-error-log", on(logs, &LogsHandler::CleanupPHPErrorLog));
    auto site = std::make_shared<const SiteHandler>();
    // Registered on api with the full path, while the group made below adds "/system" itself. A
    // path moved between the two must gain or lose that prefix.
    api.post("/system/log-forwarding", on(site, &SiteHandler::ConfigureLogForwarding));
    api.post("/system/log-forwarding/test", on(site, &SiteHandler::TestLogForwarding));

    auto system = api.group("/system");
    // The handler keeps a pointer to the configuration, which UpdateMySQLRemote dereferences
    // during a request. The Config object must therefore outlive the registered routes.
    auto handler = std::make_shared<const SystemHandler>(SystemHandler{.cfg = &setup.cfg});
    system.get("/metrics", on(handler, &SystemHandler::Metrics));
    system.get("/services", on(handler, &SystemHandler::Services));
    system.get("/failed-units", on(handler, &SystemHandler::FailedUnits));
    system.get("/fail2ban", on(handler, &SystemHandler::Fail2ban));
    system.post("/fail2ban/unban", on(handler, &SystemHandler::Unban));
    // Reading and switching share one path and differ only by the HTTP method.
    system.get("/mysql-remote", on(handler, &SystemHandler::GetMySQLRemote));
    system.put("/mysql-remote", on(handler, &SystemHandler::UpdateMySQLRemote));
    system.post("/extract-archive", on(handler, &SystemHandler::ExtractArchive));
    system.post("/run-command", on(handler, &SystemHandler::RunCommand));
    system.post("/ip/preflight", on(handler, &SystemHandler::IPPreflight));
    system.post("/ip/activate", on(handler, &SystemHandler::IPActivate));
    system.post("/ip/deactivate", on(handler, &SystemHandler::IPDeactivate));
    system.post("/repair", on(handler, &SystemHandler::RepairSystem));
    system.post("/notify-failure-config", on(handler, &SystemHandler::ConfigureNotifyFailure));
    api.get("/logs/:username", on(logs, &LogsHandler::FilterTail));
    api.get("/logs/:username/download", on(logs, &LogsHandler::Download));
    api.get("/logs/:username/rotation", on(logs, &LogsHandler::Rotation));
    // Default-constructed: unlike LogsHandler and SystemHandler, it is given nothing from the
    // setup.
    auto systemLogs = std::make_shared<const SystemLogsHandler>();
    api.get("/system-logs", on(systemLogs, &SystemLogsHandler::GetLogs));
    api.get("/system-logs/download", on(systemLogs, &SystemLogsHandler::DownloadLogs));

    // The group prefix is joined with each path: "/server" and "/settings/timezone" under api make
    // the /api/v1/server/settings/timezone that ServerSettingsHandler documents.
    auto server = api.group("/server");
    auto settings = std::make_shared<const ServerSettingsHandler>();
    server.get("/settings", on(settings, &ServerSettingsHandler::Get));
    server.get("/ips", on(settings, &ServerSettingsHandler::ListIPs));
    server.put("/settings/timezone", on(settings, &ServerSettingsHandler::SetTimezone));
    server.put("/settings/hostname", on(settings, &ServerSettingsHandler::SetHostname));
    server.post("/reboot", on(settings, &ServerSettingsHandler::Reboot));
}

}  // namespace tamrel::hostadmin
