#pragma once

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace tamrel::config {

// Every environment variable the agent reads as a setting. Each one is listed, with its default
// and meaning, in packaging/agent.env.example; a name missing here cannot be read (SettingName
// does not compile), so the example file and the code cannot drift apart unnoticed.
inline constexpr std::string_view settingNames[] = {
    "AGENT_PORT",
    "AGENT_BIND_ADDR",
    "AGENT_TOKEN",
    "AGENT_TRUSTED_SOURCE",
    "AGENT_DEMO_EGRESS",
    "NGINX_CONFIG_DIR",
    "NGINX_RELOAD_CMD",
    "PHPFPM_CONFIG_DIR",
    "WEB_ROOT",
    "APP_ENV",
    "PDNS_API_URL",
    "PDNS_API_KEY",
    "MARIADB_ROOT_PASS",
    "BACKUP_LOCAL_PATH",
    "BACKUP_TEST_REPO_PASSWORD",
    "TAMREL_BACKUP_MAX_HOURS",
    "BACKUP_PRUNE_MAX_REPACK",
    "SERVER_ROLES",
    "WEBSERVER",
    "PANEL_HOST",
    "PANEL_CONFIG_PATH",
    "NODE_RELEASE_URL",
    "GVISOR_RELEASE_URL",
    "GVISOR_DIGEST_FILE",
    "GRYPE_INSTALL_URL",
    "GRYPE_INSTALLER_SHA256",
    "MALDET_RELEASE_URL",
    "MALDET_SHA256",
    "CLAMAV_SIGS_RELEASE_URL",
    "CLAMAV_SIGS_SHA256",
    "IONCUBE_DOWNLOAD_URL",
    "IONCUBE_LOADER_SHA256",
    "MAIL_PROXY_PASSWORD",
    "JOOMLA_LATEST_URL",
    "JOOMLA_RELEASE_URL",
    "PANEL_REPOSITORY_URL",
    "PHP_REPOSITORY_HOST",
    "PRESTASHOP_RELEASE_URL",
    "IMAPSYNC_ORIGIN",
    "IMAPSYNC_SHA256",
    "AGENT_UPDATE_SIGNING_KEY",
    "APT_KEY_FINGERPRINTS",
    "WPCLI_URL",
    "WPCLI_SHA256",
    "COMPOSER_INSTALLER_URL",
    "COMPOSER_INSTALLER_SIG_URL",
    "PACKAGE_INSTALL_TIMEOUT_SECONDS",
    "TOOL_INSTALL_TIMEOUT_SECONDS",
    "CERTBOT_HETZNER_PIP_VERSION",
    "CERTBOT_HETZNER_PIP_SHA256",
    "MALWARE_SCAN_TIMEOUT_MINUTES",
    "SCREENSHOT_BROWSER_SECONDS",
    "AGENT_HTTP_WORKERS",
    "AGENT_HTTP_QUEUE",
    "AGENT_MAX_CONNECTIONS",
    "AGENT_MAX_CONNECTIONS_PER_IP",
    "AGENT_MAX_JSON_BODY",
    "SITE_IMPORT_MAX_BYTES",
    "SITE_IMPORT_TIMEOUT_SECONDS",
    "SITE_IMPORT_MAX_FILE_BYTES",
    "UPSTREAM_RSPAMD_HOST",
    "UPSTREAM_POWERDNS_HOST",
    "UPSTREAM_MARIADB_KEY_HOST",
    "UPSTREAM_MARIADB_HOST",
    "UPSTREAM_DOVECOT_HOST",
    "UPSTREAM_NGINX_HOST",
    "TAMREL_UPSTREAM_RSPAMD",
    "TAMREL_UPSTREAM_POWERDNS",
    "TAMREL_UPSTREAM_MARIADB",
    "TAMREL_UPSTREAM_DOVECOT",
    "TAMREL_UPSTREAM_NGINX",
    "TAMREL_AUTO_SECURITY",
    "TAMREL_AUTO_UPDATE",
    "TAMREL_SECURITY_CATCHUP",
    "TAMREL_SOGO_STARTUP",
    "TAMREL_SOGO_REPO_SERVER",
    "TAMREL_SOGO_KEYSERVER",
    "TAMREL_SOGO_KEY_FINGERPRINT",
};

consteval bool isSettingName(std::string_view name) {
    return std::ranges::find(settingNames, name) != std::end(settingNames);
}

// The name of a listed setting; a name that is not listed above fails to compile.
class SettingName {
  public:
    consteval SettingName(const char* name) : name_(name) {  // NOLINT: a literal reads as a name
        if (!isSettingName(name)) throw "not a listed setting: add it to settingNames";
    }
    const char* c_str() const { return name_; }

  private:
    const char* name_;
};

// The variable's text as the environment gives it, or nullptr when it is not set.
const char* settingText(SettingName name);

// The same for a name known only at run time (a switch named in a table); nullptr also for a
// name that is not listed.
const char* settingTextNamed(std::string_view name);

// The variable's text; `fallback` when it is not set (a variable set to the empty text is empty).
std::string settingOr(SettingName name, std::string_view fallback);

}  // namespace tamrel::config
