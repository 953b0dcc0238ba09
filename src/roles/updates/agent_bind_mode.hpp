#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/config/agent_paths.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::roles {

// What POST /api/v1/agent/bind-mode answers.
struct AgentBindAddr {
    bool Changed = false;  // the agent restarts to listen there
    std::string BindAddr;

    static constexpr auto fields() {
        return std::tuple{field("changed", &AgentBindAddr::Changed),
                          field("bind_addr", &AgentBindAddr::BindAddr)};
    }
};

struct BindModeSet {
    AgentBindAddr answer;
    std::string message;
};

// Records the AGENT_BIND_ADDR that `mode` wants (wantedBindAddr) in the agent's environment file
// when it differs from the recorded one; the caller restarts the agent when it changed.
// Refusals: an unreadable file (500, its error), an unknown mode (400 "invalid mode
// (auto-local|local|all)"), a failed write (500, its error).
Outcome<BindModeSet> setAgentBindMode(std::string_view mode,
                                      const std::string& envFile = agentpaths::agentEnv());

}  // namespace tamrel::roles
