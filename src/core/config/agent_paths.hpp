#pragma once

#include <string>
#include <string_view>

namespace tamrel::agentpaths {

// The agent's and the panel's own files under /etc.

constexpr const char* configDir() {
    return "/etc/tamrel";
}
// The panel's settings: the default of PANEL_CONFIG_PATH.
constexpr const char* panelConfig() {
    return "/etc/tamrel/api.env";
}
// Every settings file of the panel in configDir() (they hold its secrets).
constexpr const char* panelConfigsGlob() {
    return "/etc/tamrel/*.env";
}
// The certificate the panel's own vhost serves.
constexpr const char* panelCert() {
    return "/etc/tamrel/ssl/panel.crt";
}

// The agent's TLS pair, and where versions before the rename kept it.
constexpr const char* agentTLSCert() {
    return "/etc/tamrel/agent-tls/cert.pem";
}
constexpr const char* agentTLSKey() {
    return "/etc/tamrel/agent-tls/key.pem";
}
constexpr const char* legacyAgentTLSCert() {
    return "/etc/tamrel-sitedesk/agent-tls/cert.pem";
}
constexpr const char* legacyAgentTLSKey() {
    return "/etc/tamrel-sitedesk/agent-tls/key.pem";
}

// The password the mail gateway's Dovecot proxy logs in to the storage servers with (0600).
constexpr const char* mailProxyPassword() {
    return "/etc/tamrel/mail-proxy-password";
}
// The SRS domain last configured.
constexpr const char* srsState() {
    return "/etc/tamrel/srs.state";
}

// The agent's settings, read by its service at start.
constexpr const char* agentEnv() {
    return "/etc/tamrel/agent.env";
}
// The panel certificate's key, beside panelCert() in panelSSLDir().
constexpr const char* panelSSLDir() {
    return "/etc/tamrel/ssl";
}
constexpr const char* panelKey() {
    return "/etc/tamrel/ssl/panel.key";
}
// The root-only tree of the ACME secrets (DNS provider credentials) and, below it, the hook
// directories of the wildcard certificates.
constexpr const char* acmeSecretsDir() {
    return "/etc/tamrel/acme";
}
constexpr const char* acmeHooksDir() {
    return "/etc/tamrel/acme/hooks";
}
// The firewall's stored settings: GeoIP blocking and flood protection.
constexpr const char* geoBlockState() {
    return "/etc/tamrel/geoblock.json";
}
constexpr const char* floodProtectionState() {
    return "/etc/tamrel/floodprotection.json";
}
// The environment file of a customer's application.
inline std::string appEnvFile(std::string_view user) {
    return std::string(configDir()).append("/apps/").append(user).append(".env");
}

// The customers' own PHP-FPM masters: one directory per customer, "<customerFPMRoot()>/<user>",
// holding its pool.conf and php-fpm.conf; and the pool.conf of every customer.
constexpr const char* customerFPMRoot() {
    return "/etc/tamrel/fpm";
}
constexpr const char* customerFPMPoolsGlob() {
    return "/etc/tamrel/fpm/*/pool.conf";
}
// The agent's own configuration directory beside configDir(), which a node's state keeps.
constexpr const char* agentConfigDir() {
    return "/etc/tamrel-agent";
}
// The CIFS login of the backup path's share (0600).
constexpr const char* backupMountCredentials() {
    return "/etc/tamrel/backup-mount.cred";
}

// The operator's opt-out of key-only SSH: while it exists, password logins stay as they are.
constexpr const char* keepSSHPasswordAuthMarker() {
    return "/etc/tamrel/keep-ssh-password-auth";
}

}  // namespace tamrel::agentpaths
