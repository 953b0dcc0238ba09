#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel {
struct Config;
}

namespace tamrel::roles {

// The routes that change the agent itself (updates/self_update_routes.cpp).
struct SelfUpdateHandler {
    const Config* cfg = nullptr;

    // POST /api/v1/agent/update: the body is the new executable; it replaces /usr/bin/tamrel-agent
    // once it answers "--version", and the agent restarts after the answer.
    void Update(http::Context& ctx) const;
    // POST /api/v1/agent/bind-mode: AGENT_BIND_ADDR for "local", "all" or "auto-local", then a
    // restart when it changed.
    void SetBindMode(http::Context& ctx) const;
    // POST /api/v1/agent/trusted-source: AGENT_TRUSTED_SOURCE for "controller" (the caller's
    // address) or "open", and the agent-port firewall rule reconciled at once.
    void SetTrustedSource(http::Context& ctx) const;
};

}  // namespace tamrel::roles
