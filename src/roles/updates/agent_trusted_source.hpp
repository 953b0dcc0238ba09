#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/config/agent_paths.hpp"
#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/nft/nft_paths.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::roles {

// What POST /api/v1/agent/trusted-source answers.
struct AgentTrustedSource {
    bool Changed = false;
    std::string TrustedSource;  // "" for every source

    static constexpr auto fields() {
        return std::tuple{field("changed", &AgentTrustedSource::Changed),
                          field("trusted_source", &AgentTrustedSource::TrustedSource)};
    }
};

// Limits the agent's port to the caller at `peer` ("controller") or opens it to every source
// ("open"): records AGENT_TRUSTED_SOURCE in the agent's environment file, then reconciles the
// agent-port firewall rule at once, saving the ruleset to `rulesetFile` when the rules changed.
// Refusals (400 unless said): a peer that is no routable address ("cannot determine a routable
// controller source IP (got '<peer>')"), an unknown mode ("invalid mode (controller|open)"), the
// file's write (500), the firewall (500 "firewall reconcile failed").
Outcome<AgentTrustedSource> setAgentTrustedSource(
    const Config& cfg, std::string_view mode, std::string_view peer,
    const std::string& envFile = agentpaths::agentEnv(),
    const std::string& rulesetFile = nft::rulesetFile());

}  // namespace tamrel::roles
