#include "sites/vhosts/apache_guard_retrofit.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "core/apache/apache_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/txn/config_transaction.hpp"
#include "sites/vhosts/apache_backend_guard.hpp"

namespace tamrel::sites {

namespace {

constexpr std::string_view apacheVhostMark = "# Managed by tamrel Sitedesk — Apache backend of ";
constexpr std::string_view trustedProxyLine = "    RemoteIPInternalProxy 127.0.0.1 ::1\n";
constexpr std::string_view guardLines =
    "    # And only what nginx passed on (it adds the host's backend secret) is answered; PHP is\n"
    "    # reached through this site's own PHP-FPM socket alone, whatever a .htaccess sets.\n"
    "    Include /etc/apache2/tamrel-backend-guard.conf\n";
constexpr std::string_view backendPassLine = "        proxy_pass http://127.0.0.1:7080;\n";
constexpr std::string_view secretLines =
    "        # The backend's secret: Apache answers nothing without it.\n"
    "        include /etc/nginx/tamrel-apache-backend.conf;\n";

// Each of the vhosts in `pattern` that `retrofit` changes, written back in place of its text.
Result<void> retrofitFiles(const std::string& pattern,
                           std::optional<std::string> (*retrofit)(std::string_view),
                           std::vector<std::string>& changed) {
    for (const std::string& path : fs::globPaths(pattern)) {
        auto text = fs::readFile(path);
        if (!text) continue;
        auto fixed = retrofit(*text);
        if (!fixed) continue;
        if (auto written = fs::writeFile(path, *fixed, {.keepExisting = true}); !written) {
            return written;
        }
        changed.push_back(path);
    }
    return {};
}

bool anyToRetrofit(const std::string& pattern,
                   std::optional<std::string> (*retrofit)(std::string_view)) {
    for (const std::string& path : fs::globPaths(pattern)) {
        if (auto text = fs::readFile(path); text && retrofit(*text)) return true;
    }
    return false;
}

bool luaEnabled() {
    struct stat st {};
    return ::stat(apache::enabledModuleLoad("lua").c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> withApacheBackendGuard(std::string_view text) {
    if (!text.starts_with(apacheVhostMark) ||
        text.find("Include /etc/apache2/tamrel-backend-guard.conf") != std::string_view::npos) {
        return std::nullopt;
    }
    const size_t at = text.find(trustedProxyLine);
    if (at == std::string_view::npos) return std::nullopt;
    std::string out(text);
    out.insert(at + trustedProxyLine.size(), guardLines);
    return out;
}

std::optional<std::string> withBackendSecretHeader(std::string_view text) {
    std::string out;
    bool changed = false;
    size_t from = 0;
    for (size_t at; (at = text.find(backendPassLine, from)) != std::string_view::npos;) {
        const size_t end = at + backendPassLine.size();
        out.append(text.substr(from, end - from));
        // The include stands within the location's next lines when it is there already.
        const std::string_view rest = text.substr(end, text.find('}', end) - end);
        if (rest.find("include /etc/nginx/tamrel-apache-backend.conf;") == std::string_view::npos) {
            out.append(secretLines);
            changed = true;
        }
        from = end;
    }
    if (!changed) return std::nullopt;
    out.append(text.substr(from));
    return out;
}

void retrofitApacheBackendGuard(const Config& cfg) {
    const std::string apacheVhosts = std::string(apache::sitesAvailableDir()) + "/*.conf";
    const std::string nginxVhosts = nginx::siteVhostDir(cfg) + "/*.conf";
    // A host without a site behind Apache gets the guard with its first one.
    const bool anyBackendVhost = std::ranges::any_of(fs::globPaths(apacheVhosts), [](auto& path) {
        return fs::readFile(path).value_or("").starts_with(apacheVhostMark);
    });
    if (!anyBackendVhost) return;
    auto guard = ensureApacheBackendGuard();
    if (!guard) {
        logWarn("apache backend guard could not be written", {{"error", guard.error()}});
        return;
    }
    const bool lua = luaEnabled();
    if (!*guard && lua && !anyToRetrofit(apacheVhosts, withApacheBackendGuard) &&
        !anyToRetrofit(nginxVhosts, withBackendSecretHeader)) {
        return;
    }
    if (!lua) {
        exec::CheckedRun enabled =
            exec::runChecked({"a2enmod", "lua"}, {.capture = exec::Capture::combined});
        if (!enabled.ok()) {
            logWarn("a2enmod failed",
                    {{"modules", "lua"}, {"error", *enabled.failure}, {"output", enabled.said()}});
            return;
        }
    }
    std::vector<std::string> changed;
    auto applied = applyNginxChange(cfg, "apache backend guard", [&]() -> Result<void> {
        if (auto ok = retrofitFiles(apacheVhosts, withApacheBackendGuard, changed); !ok) return ok;
        return retrofitFiles(nginxVhosts, withBackendSecretHeader, changed);
    });
    if (!applied) {
        logWarn("apache backend guard: older vhosts left as they were",
                {{"error", applied.error()}});
        return;
    }
    for (const std::string& path : changed) {
        logInfo("apache backend guard added to an older vhost", {{"path", path}});
    }
}

}  // namespace tamrel::sites
