#pragma once

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "security/config/ssh_directives.hpp"

namespace tamrel::security {

// The three SSH server settings the panel shows, as sshd applies them.
struct SSHSettings {
    std::string port;                    // "22" when none is set
    std::string permitRootLogin;         // "prohibit-password" when none is set
    std::string passwordAuthentication;  // "yes" when none is set
};

// The settings `read` finds, with sshd's defaults for those it does not; the old spelling
// "without-password" is read as "prohibit-password", which sshd treats it as.
SSHSettings effectiveSSHSettings(const SSHDirectiveReader& read);

// The body of PUT /api/v1/security/ssh. A field left empty is not written to the drop-in.
struct updateSSHRequest {
    std::string Port;  // decimal text; a JSON number is a bad body
    std::string PermitRootLogin;
    std::string PasswordAuthentication;

    static constexpr auto fields() {
        using R = updateSSHRequest;
        return std::tuple{field("port", &R::Port).range(0, 65535),
                          field("permit_root_login", &R::PermitRootLogin),
                          field("password_authentication", &R::PasswordAuthentication)};
    }
};

// The body of PUT /api/v1/security/updates.
struct updateUpdatesRequest {
    bool Enabled = false;

    static constexpr auto fields() {
        return std::tuple{field("enabled", &updateUpdatesRequest::Enabled)};
    }
};

// Why an SSH settings request cannot be applied, or why applying it failed: the answer's status,
// "error" and "message".
struct SSHSettingsRefusal {
    int status = 400;
    std::string error;
    std::string message;
};

// Checks the request's fields in the order the answers name them and writes the port in its
// plain decimal form ("0022" becomes "22"), the form sshd and the firewall read it in, so the
// same port never counts as a change.
std::optional<SSHSettingsRefusal> checkSSHRequest(updateSSHRequest& request);

// The agent's whole drop-in for a checked request: the managed-file header, then "Port",
// "PermitRootLogin" and "PasswordAuthentication" lines for the fields it gives, in that order.
std::string renderSSHDropIn(const updateSSHRequest& request);

// What changed, for the log line.
struct SSHSettingsChange {
    std::string oldPort;
    std::string newPort;  // the request's port, empty when it gave none
};

// Writes the drop-in for a checked request and reloads sshd. When the port changes, the new port
// is opened in the firewall before the reload (a failure stops there, sshd keeps its old port)
// and the old one is closed only after a successful reload (a failure there is only logged).
// The firewall steps stop when `stop` fires.
std::expected<SSHSettingsChange, SSHSettingsRefusal> applySSHSettings(
    const Config& cfg, const updateSSHRequest& request, std::stop_token stop);

}  // namespace tamrel::security
