#include <fmt/format.h>

#include "core/host/dpkg_installed.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "security/config/security_config_handler.hpp"
#include "security/config/ssh_settings.hpp"

namespace tamrel::security {

void SecurityConfigHandler::Get(http::Context& ctx) const {
    SSHSettings ssh = effectiveSSHSettings(newSSHDirectiveReader(sshdDump(ctx.stopToken())));
    Json data = Json::object();
    data["ssh_port"] = ssh.port;
    data["permit_root_login"] = ssh.permitRootLogin;
    data["password_authentication"] = ssh.passwordAuthentication;
    data["unattended_upgrades"] = systemd::isActive("unattended-upgrades");
    data["unattended_installed"] = host::isDpkgInstalled("unattended-upgrades");
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void SecurityConfigHandler::UpdateSSH(http::Context& ctx) const {
    auto request = ctx.bindJson<updateSSHRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Invalid request body");
        return;
    }
    if (auto refused = checkSSHRequest(*request)) {
        ctx.envelope(refused->status, nullptr, refused->error, refused->message);
        return;
    }
    auto change = applySSHSettings(*cfg, *request, ctx.stopToken());
    if (!change) {
        ctx.envelope(change.error().status, nullptr, change.error().error, change.error().message);
        return;
    }
    logInfo("SSH configuration updated and sshd reloaded",
            {{"old_port", change->oldPort}, {"new_port", change->newPort}});
    ctx.envelope(200, nullptr, nullptr, "SSH configuration updated");
}

void SecurityConfigHandler::UpdateUnattendedUpgrades(http::Context& ctx) const {
    auto request = ctx.bindJson<updateUpdatesRequest>();
    if (!request) {
        ctx.envelope(400, nullptr, request.error().text(), "Invalid request body");
        return;
    }
    const bool enabled = request->Enabled;
    exec::CheckedRun run = enabled ? systemd::enableNow("unattended-upgrades")
                                   : systemd::disableNow("unattended-upgrades");
    if (!run.ok()) {
        logError("failed to toggle unattended-upgrades",
                 {{"error", *run.failure}, {"stderr", run.said()}, {"enabled", enabled}});
        ctx.envelope(500, nullptr,
                     fmt::format("systemctl: {}: {}", run.failure->text(), run.said()),
                     "Failed to toggle unattended-upgrades");
        return;
    }
    logInfo("unattended-upgrades toggled", {{"enabled", enabled}});
    ctx.envelope(200, nullptr, nullptr,
                 fmt::format("Unattended-upgrades {}", enabled ? "enabled" : "disabled"));
}

}  // namespace tamrel::security
