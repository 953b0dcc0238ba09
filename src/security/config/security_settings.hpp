#pragma once

#include <stop_token>
#include <string>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::security {

// What GET /api/v1/security/config answers: the effective SSH settings and the state of
// unattended-upgrades.
struct SecuritySettings {
    std::string SSHPort;
    std::string PermitRootLogin;
    std::string PasswordAuthentication;
    bool UnattendedActive = false;
    bool UnattendedInstalled = false;

    static constexpr auto fields() {
        using S = SecuritySettings;
        return std::tuple{field("ssh_port", &S::SSHPort).range(0, 65535),
                          field("permit_root_login", &S::PermitRootLogin),
                          field("password_authentication", &S::PasswordAuthentication),
                          field("unattended_upgrades", &S::UnattendedActive),
                          field("unattended_installed", &S::UnattendedInstalled)};
    }
};

// The SSH settings as sshd applies them (its own dump, or its files when it gives none), whether
// unattended-upgrades is active and whether its package is installed. Never fails: what cannot
// be read takes its default.
SecuritySettings readSecuritySettings(std::stop_token stop = {});

}  // namespace tamrel::security
