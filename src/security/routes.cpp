/*
 * Connects the subsystem's URL paths to handler methods. Each handler is created once during
 * registration and passed to every route it serves, so those routes work on the same object. The
 * WAF and configuration handlers keep a pointer to the setup's configuration, which must therefore
 * outlive them.
 */
#include "security/routes.hpp"

#include <memory>

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "security/config/security_config_handler.hpp"
#include "security/malware/malware_scan_handler.hpp"
#include "security/posture/posture_handlers.hpp"
#include "security/waf/waf_handler.hpp"

namespace tamrel::security {

void registerSecurityRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    auto sites = api.group("/sites");
    // One object serves starting, progress, cancelling, quarantine and the two scanner setup
    // routes, so a scan id is looked up on the same handler that started the scan.
    auto malware = NewMalwareScanHandler(setup.cfg);
    sites.post("/:username/malware-scan", on(malware, &MalwareScanHandler::StartScan));
    sites.post("/:username/malware-scan/quarantine", on(malware, &MalwareScanHandler::Quarantine));
    api.get("/malware-scan/progress/:scan_id", on(malware, &MalwareScanHandler::GetProgress));
    api.post("/malware-scan/cancel/:scan_id", on(malware, &MalwareScanHandler::CancelScan));
    auto diagnostics = std::make_shared<const SiteDiagnosticsHandler>();
    api.post("/system/site-security-posture",
             on(diagnostics, &SiteDiagnosticsHandler::SecurityPosture));
    api.post("/system/ensure-maldet", on(malware, &MalwareScanHandler::EnsureMaldet));
    api.post("/system/ensure-clamav", on(malware, &MalwareScanHandler::EnsureClamAV));
    // Stores the address of setup.cfg, not a copy.
    auto wafHandler = std::make_shared<const waf::WAFHandler>(waf::WAFHandler{.cfg = &setup.cfg});
    api.post("/system/ensure-modsecurity", on(wafHandler, &waf::WAFHandler::EnsureModSecurity));
    api.get("/waf/logs", on(wafHandler, &waf::WAFHandler::GetLogs));
    api.get("/waf/exclusions/:username", on(wafHandler, &waf::WAFHandler::GetExclusions));
    api.post("/waf/exclusions/:username", on(wafHandler, &waf::WAFHandler::SaveExclusions));
    api.get("/waf/learned/:username", on(wafHandler, &waf::WAFHandler::GetLearnedRules));

    // Paths below are relative to this group: "/ssh" here is served as /api/v1/security/ssh.
    auto security = api.group("/security");
    auto securityConfig =
        std::make_shared<const SecurityConfigHandler>(SecurityConfigHandler{.cfg = &setup.cfg});
    security.get("/config", on(securityConfig, &SecurityConfigHandler::Get));
    security.put("/ssh", on(securityConfig, &SecurityConfigHandler::UpdateSSH));
    security.put("/updates", on(securityConfig, &SecurityConfigHandler::UpdateUnattendedUpgrades));
    security.get("/audit", on(securityConfig, &SecurityConfigHandler::Audit));
    security.post("/fix", on(securityConfig, &SecurityConfigHandler::FixSecurityIssue));
    // Takes its own copy of the web root string, so a later change to setup.cfg.webRoot does not
    // reach this handler.
    auto fileManager = std::make_shared<const FileManagerHandler>(
        FileManagerHandler{.webRoot = setup.cfg.webRoot});
    api.post("/filemanager/security-txt", on(fileManager, &FileManagerHandler::PublishSecurityTxt));
}

}  // namespace tamrel::security
