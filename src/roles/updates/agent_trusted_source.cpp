/*
 * Limits the agent's port to one caller or opens it to every source, in two steps: the choice is
 * recorded in the environment file, then the firewall rule is brought in line with it. Both steps
 * use the same address, where empty means every source.
 */
#include "roles/updates/agent_trusted_source.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "firewall/port_rules.hpp"
#include "roles/agent_env.hpp"
#include "roles/updates/agent_listen_settings.hpp"

namespace tamrel::roles {

Outcome<AgentTrustedSource> setAgentTrustedSource(const Config& cfg, std::string_view mode,
                                                  std::string_view peer, const std::string& envFile,
                                                  const std::string& rulesetFile) {
    // Stays empty for "open", and that empty value is what gets recorded and passed to the
    // firewall.
    std::string wanted;
    if (mode == "controller") {
        std::optional<std::string> source = routableSourceAddress(peer);
        if (!source) {
            return refuse(
                400,
                fmt::format("cannot determine a routable controller source IP (got '{}')", peer),
                "");
        }
        wanted = std::move(*source);
    } else if (mode != "open") {
        return refuse(400, "invalid mode (controller|open)", "");
    }
    // Recording comes first, so if the firewall step fails the new value stays in the file, and a
    // repeated call tries the rule again.
    auto recorded = upsertEnvVar(envFile, "AGENT_TRUSTED_SOURCE", wanted);
    if (!recorded) return refuse(500, recorded.error().text(), "");
    auto reconciled = firewall::reconcileAgentPortRule(cfg, wanted, rulesetFile);
    if (!reconciled) return refuse(500, reconciled.error().text(), "firewall reconcile failed");
    // Either step may have had work to do. If the file already held the address but the rule was
    // missing, this still reports a change.
    const bool changed = *recorded || *reconciled;
    if (changed) {
        logInfo("agent trusted-source reconciled", {{"mode", mode}, {"trusted_source", wanted}});
    }
    return AgentTrustedSource{.Changed = changed, .TrustedSource = std::move(wanted)};
}

}  // namespace tamrel::roles
