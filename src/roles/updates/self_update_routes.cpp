// The routes that change the agent itself: its executable, the address it listens on and the one
// source its port accepts.
#include <charconv>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/background/background_threads.hpp"
#include "core/config/agent_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "firewall/port_rules.hpp"
#include "roles/agent_env.hpp"
#include "roles/self_update_handler.hpp"
#include "roles/updates/agent_listen_settings.hpp"
#include "roles/updates/self_update.hpp"
#include "roles/updates/update_paths.hpp"

namespace tamrel::roles {

namespace {

struct AgentModeRequest {
    std::string Mode;
    static constexpr auto fields() {
        return std::tuple{requiredField("mode", &AgentModeRequest::Mode)};
    }
};

// Runs after the answer has gone out: the agent's graceful shutdown lets the answer complete.
void restartAgentAfterAnswer(bool logFailure) {
    background::start("agent-restart", [logFailure](std::stop_token) {
        auto restarted = systemd::restart(agentServiceName);
        if (logFailure && !restarted.ok()) {
            logError("agent restart after update failed", {{"error", restarted.error()}});
        }
    });
}

// A declared length beyond the limit is refused before any byte is read.
bool declaredTooLarge(std::string_view contentLength) {
    std::size_t length = 0;
    auto [end, ec] =
        std::from_chars(contentLength.data(), contentLength.data() + contentLength.size(), length);
    if (ec == std::errc::result_out_of_range) return true;
    return ec == std::errc() && end == contentLength.data() + contentLength.size() &&
           length > agentUpdateMaxBytes;
}

void answerTooLarge(http::Context& ctx) {
    ctx.envelope(413, nullptr, "request body too large",
                 fmt::format("Request body exceeds {} bytes", agentUpdateMaxBytes));
}

}  // namespace

void SelfUpdateHandler::Update(http::Context& ctx) const {
    if (declaredTooLarge(ctx.header("Content-Length"))) return answerTooLarge(ctx);
    auto replaced =
        replaceExecutable({.stagingDir = agentUpdateStagingDir, .target = agentExecutablePath},
                          [&ctx](const std::function<Result<void>(std::string_view)>& sink) {
                              return ctx.readBody(sink);
                          });
    if (!replaced) {
        const ExecutableUpdateRefusal& refused = replaced.error();
        if (refused.logMessage) logError(*refused.logMessage, {{"error", refused.logDetail}});
        if (refused.status == 413) return answerTooLarge(ctx);
        return ctx.envelope(refused.status, nullptr, refused.error, "");
    }
    logInfo("agent binary updated, scheduling restart");
    ctx.envelope(200, nullptr, nullptr, "Agent wird aktualisiert");
    restartAgentAfterAnswer(true);
}

void SelfUpdateHandler::SetBindMode(http::Context& ctx) const {
    auto req = ctx.bindJson<AgentModeRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    if (auto content = fs::readFile(agentpaths::agentEnv()); !content) {
        return ctx.envelope(500, nullptr, content.error().text(), "");
    }
    const std::string current = readAgentEnvKey("AGENT_BIND_ADDR");
    if (req->Mode == "auto-local" && !current.empty()) {
        return ctx.envelope(200, Json{{"changed", false}, {"bind_addr", current}}, nullptr,
                            "bind address already configured");
    }
    std::optional<std::string> wanted = wantedBindAddr(req->Mode, current);
    if (!wanted) {
        return ctx.envelope(400, nullptr, "invalid mode (auto-local|local|all)", "");
    }
    if (*wanted == current) {
        return ctx.envelope(200, Json{{"changed", false}, {"bind_addr", current}}, nullptr,
                            "unchanged");
    }
    if (auto written = upsertEnvVar(agentpaths::agentEnv(), "AGENT_BIND_ADDR", *wanted); !written) {
        return ctx.envelope(500, nullptr, written.error().text(), "");
    }
    logInfo("agent bind address updated, scheduling restart",
            {{"mode", req->Mode}, {"bind_addr", *wanted}});
    ctx.envelope(200, Json{{"changed", true}, {"bind_addr", *wanted}}, nullptr,
                 "Bind-Adresse aktualisiert, Agent startet neu");
    restartAgentAfterAnswer(false);
}

void SelfUpdateHandler::SetTrustedSource(http::Context& ctx) const {
    auto req = ctx.bindJson<AgentModeRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    std::string wanted;
    if (req->Mode == "controller") {
        std::optional<std::string> source = routableSourceAddress(ctx.peerAddress());
        if (!source) {
            return ctx.envelope(
                400, nullptr,
                fmt::format("cannot determine a routable controller source IP (got '{}')",
                            ctx.peerAddress()),
                "");
        }
        wanted = std::move(*source);
    } else if (req->Mode != "open") {
        return ctx.envelope(400, nullptr, "invalid mode (controller|open)", "");
    }
    auto recorded = upsertEnvVar(agentpaths::agentEnv(), "AGENT_TRUSTED_SOURCE", wanted);
    if (!recorded) return ctx.envelope(500, nullptr, recorded.error().text(), "");
    auto reconciled = firewall::reconcileAgentPortRule(*cfg, wanted);
    if (!reconciled) {
        return ctx.envelope(500, nullptr, reconciled.error().text(), "firewall reconcile failed");
    }
    const bool changed = *recorded || *reconciled;
    if (changed) {
        logInfo("agent trusted-source reconciled",
                {{"mode", req->Mode}, {"trusted_source", wanted}});
    }
    ctx.envelope(200, Json{{"changed", changed}, {"trusted_source", wanted}}, nullptr, "OK");
}

}  // namespace tamrel::roles
