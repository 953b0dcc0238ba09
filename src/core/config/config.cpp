/*
 * Builds the agent's Config from settings with built-in defaults and answers questions about roles
 * and PHP pool directories from it. loadConfig fills the text fields first, then parses the
 * numeric limits, and validates last; the first error ends the load, and the caller gets no partly
 * filled Config. Texts are stored unparsed, so the role list and the pool directory template are
 * interpreted at each call of hasRole and phpfpmPoolDir.
 */
#include "core/config/config.hpp"

#include <algorithm>
#include <charconv>
#include <span>

#include "core/config/agent_paths.hpp"
#include "core/config/settings.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/php/php_paths.hpp"

namespace tamrel {

namespace {

std::string envOr(config::SettingName name, std::string_view fallback) {
    return config::settingOr(name, fallback);
}

// A positive whole number from the environment, or the default when the variable is unset.
Result<void> readCount(config::SettingName name, std::size_t& into) {
    // Null means unset and leaves the default in `into`. A variable set to the empty text is not
    // null and is refused below.
    const char* value = config::settingText(name);
    if (value == nullptr) return {};
    std::string_view text(value);
    std::size_t parsed = 0;
    // from_chars skips no blanks and accepts no sign for an unsigned type. It stops at the first
    // character that is no digit: "64k" parses as 64 with `end` at the "k", which the check on
    // `end` then refuses. A number too large for size_t is reported through `ec`.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || parsed == 0) {
        return failf("{} must be a positive whole number, not {:?}", name.c_str(),
                     std::string(text));
    }
    // Written only after every check has passed, so a refused value leaves the default standing.
    into = parsed;
    return {};
}

Result<void> readHttpLimits(HttpLimits& limits) {
    struct Count {
        config::SettingName name;
        std::size_t* into;
    };
    // Each entry points into `limits`, so the loop writes straight to the caller's fields. A new
    // limit needs an entry here as well as its field, or its variable is never read.
    const Count counts[] = {
        {"AGENT_HTTP_WORKERS", &limits.workers},
        {"AGENT_HTTP_QUEUE", &limits.queue},
        {"AGENT_MAX_CONNECTIONS", &limits.maxConnections},
        {"AGENT_MAX_CONNECTIONS_PER_IP", &limits.maxConnectionsPerAddress},
        {"AGENT_MAX_JSON_BODY", &limits.maxJsonBody},
    };
    for (const auto& [name, into] : counts) {
        if (auto ok = readCount(name, *into); !ok) return ok;
    }
    return {};
}

Result<void> readSiteImportLimits(SiteImportLimits& limits) {
    if (auto ok = readCount("SITE_IMPORT_MAX_BYTES", limits.maxBytes); !ok) return ok;
    if (auto ok = readCount("SITE_IMPORT_MAX_FILE_BYTES", limits.maxFileBytes); !ok) return ok;
    return readCount("SITE_IMPORT_TIMEOUT_SECONDS", limits.timeoutSeconds);
}

}  // namespace

std::span<const std::string_view> configVariableNames() {
    return config::settingNames;
}

Result<Config> loadConfig() {
    Config cfg;
    // The port stays text and is not checked for being a number here.
    cfg.agentPort = envOr("AGENT_PORT", "50000");
    cfg.agentBindAddr = envOr("AGENT_BIND_ADDR", "");
    cfg.agentToken = envOr("AGENT_TOKEN", "");
    cfg.nginxConfigDir = envOr("NGINX_CONFIG_DIR", nginx::sitesEnabledDir());
    cfg.nginxReloadCmd = envOr("NGINX_RELOAD_CMD", "systemctl reload nginx");
    cfg.phpfpmConfigDir = envOr("PHPFPM_CONFIG_DIR", php::defaultPoolDirTemplate());
    cfg.webRoot = envOr("WEB_ROOT", customer::fixedCustomersRoot);
    cfg.appEnv = envOr("APP_ENV", "development");
    cfg.pdnsApiUrl = envOr("PDNS_API_URL", "http://localhost:8081");
    cfg.pdnsApiKey = envOr("PDNS_API_KEY", "");
    cfg.mariadbRootPass = envOr("MARIADB_ROOT_PASS", "");
    cfg.backupLocalPath = envOr("BACKUP_LOCAL_PATH", "/var/backups/tamrel");
    cfg.backupTestRepoPassword = envOr("BACKUP_TEST_REPO_PASSWORD", "quiver_lantern_mossbed");
    cfg.serverRoles = envOr("SERVER_ROLES", "standalone");
    cfg.webserver = envOr("WEBSERVER", "nginx");
    // Just the exact text "true" switches this on; "1", "TRUE" or "yes" leave it off.
    cfg.panelHost = envOr("PANEL_HOST", "") == "true";
    cfg.panelConfigPath = envOr("PANEL_CONFIG_PATH", agentpaths::panelConfig());
    cfg.nodeReleaseUrl = envOr("NODE_RELEASE_URL", "https://nodejs.org");
    cfg.gvisorReleaseUrl = envOr("GVISOR_RELEASE_URL", "https://storage.googleapis.com");
    cfg.gvisorDigestFile = envOr("GVISOR_DIGEST_FILE", "runsc.sha512");
    cfg.grypeInstallUrl = envOr("GRYPE_INSTALL_URL", "https://raw.githubusercontent.com");
    cfg.grypeInstallerSha256 = envOr("GRYPE_INSTALLER_SHA256", "");
    cfg.maldetReleaseUrl = envOr("MALDET_RELEASE_URL", "https://www.rfxn.com");
    cfg.maldetSha256 = envOr("MALDET_SHA256", "");
    cfg.clamavSigsReleaseUrl = envOr("CLAMAV_SIGS_RELEASE_URL", "https://github.com");
    cfg.clamavSigsSha256 = envOr("CLAMAV_SIGS_SHA256", "");
    cfg.ionCubeDownloadUrl = envOr("IONCUBE_DOWNLOAD_URL", "https://downloads.ioncube.com");
    cfg.ionCubeSha256 = envOr("IONCUBE_LOADER_SHA256", "");
    cfg.mailProxyPassword = envOr("MAIL_PROXY_PASSWORD", "");
    cfg.joomlaLatestUrl = envOr("JOOMLA_LATEST_URL", "https://downloads.joomla.org");
    cfg.joomlaReleaseUrl = envOr("JOOMLA_RELEASE_URL", "https://github.com");
    cfg.panelRepositoryURL =
        envOr("PANEL_REPOSITORY_URL", "https://git.tamrel.de/api/packages/tamrel/debian");
    cfg.phpRepositoryHost = envOr("PHP_REPOSITORY_HOST", "packages.orvek.org");
    cfg.prestashopReleaseUrl = envOr("PRESTASHOP_RELEASE_URL", "https://github.com");
    cfg.imapsyncOrigin = envOr("IMAPSYNC_ORIGIN", "https://raw.githubusercontent.com");
    cfg.imapsyncSha256 = envOr("IMAPSYNC_SHA256", "");
    cfg.updateSigningKey = envOr("AGENT_UPDATE_SIGNING_KEY", "");
    cfg.aptKeyFingerprints = envOr("APT_KEY_FINGERPRINTS", "");
    // Designated initializers must stand in the order in which UpstreamHosts declares its fields,
    // so a new host goes in the same place in both.
    cfg.upstream = {.rspamd = envOr("UPSTREAM_RSPAMD_HOST", "rspamd.com"),
                    .powerdns = envOr("UPSTREAM_POWERDNS_HOST", "repo.powerdns.com"),
                    .mariadbKey = envOr("UPSTREAM_MARIADB_KEY_HOST", "mariadb.org"),
                    .mariadb = envOr("UPSTREAM_MARIADB_HOST", "deb.mariadb.org"),
                    .dovecot = envOr("UPSTREAM_DOVECOT_HOST", "repo.dovecot.org"),
                    .nginx = envOr("UPSTREAM_NGINX_HOST", "nginx.org")};
    // The limits start from the defaults in their structs' member initializers, and readCount
    // overwrites just those whose variable is set.
    if (auto ok = readHttpLimits(cfg.http); !ok)
        return wrap("config validation failed", ok.error());
    if (auto ok = readSiteImportLimits(cfg.siteImport); !ok) {
        return wrap("config validation failed", ok.error());
    }
    if (auto ok = cfg.validate(); !ok) return wrap("config validation failed", ok.error());
    return cfg;
}

Result<void> Config::validate() const {
    // loadConfig gives the token an empty default, so an unset variable and one set to the empty
    // text both end here.
    if (agentToken.empty()) return fail("required environment variable AGENT_TOKEN is not set");
    return {};
}

std::vector<std::string> splitRoles(std::string_view roles) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
        size_t comma = roles.find(',', start);
        // For the last piece `comma` is npos, and substr cuts the oversized count to the end of
        // the text.
        std::string_view piece = roles.substr(start, comma - start);
        size_t first = piece.find_first_not_of(' ');
        if (first != std::string_view::npos) {
            // Trims spaces at both ends, but not tabs. In "web, mail " the second piece is " mail
            // ": its first letter is at 1 and its last at 4, so 4 characters are kept. Pieces that
            // are empty or all spaces are dropped, and duplicates stay.
            out.emplace_back(piece.substr(first, piece.find_last_not_of(' ') - first + 1));
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // An empty or blank list becomes "standalone", which makes hasRole true for every role.
    if (out.empty()) out.emplace_back("standalone");
    return out;
}

bool Config::hasRole(std::string_view role) const {
    auto roles = splitRoles(serverRoles);
    // The comparison is exact, so a role written in another case does not match.
    return std::ranges::any_of(
        roles, [&](const std::string& r) { return r == role || r == "standalone"; });
}

std::string Config::phpfpmPoolDir(std::string_view version) const {
    static constexpr std::string_view placeholder = "{version}";
    std::string out;
    std::string_view rest = phpfpmConfigDir;
    // Finished text moves to `out` and is cut from `rest`, so an inserted version is never
    // searched again and the loop must end. With "8.3", "/etc/php/{version}/fpm" becomes
    // "/etc/php/8.3/fpm"; a template without the placeholder comes back unchanged.
    for (size_t at; (at = rest.find(placeholder)) != std::string_view::npos;) {
        out.append(rest.substr(0, at));
        out.append(version);
        rest.remove_prefix(at + placeholder.size());
    }
    out.append(rest);
    return out;
}

}  // namespace tamrel
