#include "security/waf/modsecurity_setup.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "security/waf/waf_paths.hpp"

namespace tamrel::security::waf {

namespace {

constexpr std::string_view nginxLogGlobLine = "/var/log/nginx/*.log {";
constexpr std::string_view nginxMainLogsLine =
    "/var/log/nginx/access.log /var/log/nginx/error.log {";

// Files this set-up creates get mode 0644; a file that is there keeps its mode and owner.
constexpr fs::WriteOptions modsecSetupWrite{.mode = 0644, .keepExisting = true};

// The current text of a file the set-up keeps: nullopt when it cannot be read for a reason other
// than its absence (logged as `readFailure`), the empty text when it is missing.
std::optional<std::string> setupFileText(const char* path, std::string_view readFailure) {
    auto text = fs::readFile(path);
    if (text) return std::move(*text);
    if (errorIs(text.error(), ErrorCode::notFound)) return std::string();
    logWarn(readFailure, {{"error", text.error()}});
    return std::nullopt;
}

bool moduleSettingsMissing() {
    struct stat st {};
    return ::stat(modsecuritySettingsFile(), &st) != 0 && errno == ENOENT;
}

}  // namespace

std::string_view modsecurityIncludesText() {
    return "# ModSecurity includes — managed by tamrel Sitedesk, DO NOT EDIT MANUALLY\n"
           "include modsecurity.conf\n"
           "SecRuleEngine On\n"
           "include /etc/modsecurity/crs/crs-setup.conf\n"
           "SecAction \"id:900230,phase:1,pass,nolog,setvar:'tx.allowed_http_versions=HTTP/1.0 "
           "HTTP/1.1 HTTP/2 HTTP/2.0 HTTP/3 HTTP/3.0'\"\n"
           "include /usr/share/modsecurity-crs/rules/*.conf\n";
}

std::string_view auditLogrotateText() {
    return "/var/log/nginx/modsec_audit.log {\n"
           "    daily\n"
           "    missingok\n"
           "    rotate 14\n"
           "    compress\n"
           "    delaycompress\n"
           "    notifempty\n"
           "    copytruncate\n"
           "}\n";
}

std::pair<std::string, bool> patchNginxLogrotateGlob(std::string_view text) {
    size_t at = text.find(nginxLogGlobLine);
    if (at == std::string_view::npos) return {std::string(text), false};
    std::string patched(text);
    patched.replace(at, nginxLogGlobLine.size(), nginxMainLogsLine);
    return {std::move(patched), true};
}

void excludeModsecFromNginxLogrotate() {
    auto text = fs::readFile(nginxLogrotateFile());
    if (!text) {
        if (!errorIs(text.error(), ErrorCode::notFound)) {
            logWarn("cannot read nginx logrotate config", {{"error", text.error()}});
        }
        return;
    }
    auto [patched, changed] = patchNginxLogrotateGlob(*text);
    if (!changed) return;
    if (auto ok = fs::writeFile(nginxLogrotateFile(), patched, modsecSetupWrite); !ok) {
        logWarn("cannot patch nginx logrotate config", {{"error", ok.error()}});
        return;
    }
    logInfo(
        "nginx logrotate config patched to exclude modsec_audit.log (avoids duplicate-entry "
        "conflict)");
}

void ensureModsecLogrotate() {
    excludeModsecFromNginxLogrotate();
    auto current = setupFileText(auditLogrotateFile(), "cannot read modsec logrotate config");
    if (!current || *current == auditLogrotateText()) return;
    if (auto ok = fs::writeFile(auditLogrotateFile(), auditLogrotateText(), modsecSetupWrite);
        !ok) {
        logWarn("cannot write modsec logrotate config", {{"error", ok.error()}});
        return;
    }
    logInfo("modsec audit log logrotate config written (copytruncate)");
}

Result<void> ensureModsecExclusionDir(const std::string& dir) {
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec)) {
        // The umask must not narrow the mode nginx's workers need to read the files.
        if (::chmod(dir.c_str(), 0755) != 0) {
            return std::unexpected(fs::sysError("chmod", dir, errno));
        }
    } else if (ec) {
        return std::unexpected(fs::sysError("mkdir", dir, ec.value()));
    }
    return {};
}

void SetupModSecurityConfig() {
    if (moduleSettingsMissing()) {
        logInfo(
            "modsecurity.conf not found — skipping WAF setup (libnginx-mod-http-modsecurity "
            "not installed?)");
        return;
    }
    ensureModsecLogrotate();

    auto current =
        setupFileText(modsecurityIncludesFile(), "cannot read modsecurity_includes.conf");
    if (!current || *current == modsecurityIncludesText()) return;
    if (auto ok =
            fs::writeFile(modsecurityIncludesFile(), modsecurityIncludesText(), modsecSetupWrite);
        !ok) {
        logWarn("cannot write modsecurity_includes.conf", {{"error", ok.error()}});
        return;
    }
    if (auto ok = ensureModsecExclusionDir(); !ok) {
        logWarn("cannot create modsec exclusion dir", {{"error", ok.error()}});
    }
    logInfo("modsecurity_includes.conf written (SecRuleEngine On, curated CRS includes)");
}

}  // namespace tamrel::security::waf
