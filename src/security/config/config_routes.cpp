/*
 * HTTP handlers that read and change the SSH and unattended-upgrades settings. They hold no logic
 * of their own: a request is parsed, checked and applied by helper functions, and the outcome is
 * turned into a response envelope.
 */
#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "security/config/security_config_handler.hpp"
#include "security/config/security_settings.hpp"
#include "security/config/ssh_settings.hpp"
#include "security/config/unattended_upgrades.hpp"

namespace tamrel::security {

void SecurityConfigHandler::Get(http::Context& ctx) const {
    ctx.envelope(200, toJson(readSecuritySettings(ctx.stopToken())), nullptr, "OK");
}

void SecurityConfigHandler::UpdateSSH(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<updateSSHRequest>();
    if (!request) return;
    // Must run before applySSHSettings: besides refusing bad values, it rewrites the port in the
    // request to plain decimal, the form in which it is compared with the old port.
    if (auto refused = checkSSHRequest(*request)) {
        ctx.envelope(refused->status, nullptr, refused->error, refused->message);
        return;
    }
    auto change = applySSHSettings(*cfg, *request, ctx.stopToken());
    if (!change) {
        ctx.envelope(change.error().status, nullptr, change.error().error, change.error().message);
        return;
    }
    // new_port is empty here when the request left the port unchanged by not naming one.
    logInfo("SSH configuration updated and sshd reloaded",
            {{"old_port", change->oldPort}, {"new_port", change->newPort}});
    ctx.envelope(200, nullptr, nullptr, "SSH configuration updated");
}

void SecurityConfigHandler::UpdateUnattendedUpgrades(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<updateUpdatesRequest>();
    if (!request) return;
    if (auto switched = switchUnattendedUpgrades(request->Enabled); !switched) {
        ctx.envelope(500, nullptr, switched.error().text(), "Failed to toggle unattended-upgrades");
        return;
    }
    ctx.envelope(200, nullptr, nullptr,
                 fmt::format("Unattended-upgrades {}", request->Enabled ? "enabled" : "disabled"));
}

}  // namespace tamrel::security
