#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::security {

// The SSH, automatic-update, audit and fix routes under /api/v1/security.
struct SecurityConfigHandler {
    const Config* cfg = nullptr;  // the firewall's port rules need the agent's own port

    // GET /config: the effective SSH settings and the state of unattended-upgrades.
    void Get(http::Context& ctx) const;
    // PUT /ssh: rewrites the agent's SSH drop-in, moving the firewall along with the port.
    void UpdateSSH(http::Context& ctx) const;
    // PUT /updates: enables and starts, or disables and stops, unattended-upgrades.
    void UpdateUnattendedUpgrades(http::Context& ctx) const;
    // GET /audit: the findings of a read-only security audit of the host, in a fixed order.
    void Audit(http::Context& ctx) const;
    // POST /fix: repairs one finding of the audit, named by its check id.
    void FixSecurityIssue(http::Context& ctx) const;
};

}  // namespace tamrel::security
