// POST /api/v1/sites/:username/disable and …/enable: the customer's vhosts taken out of what
// nginx loads by a ".disabled" name, and its Apache backend sites with them, and back.
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/apache/apache_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/http/context.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_control.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/systemctl.hpp"
#include "sites/accounts/customer_files.hpp"
#include "sites/site_handler.hpp"

namespace tamrel::sites {

namespace {

constexpr std::string_view disabledSuffix = ".disabled";

// Renames without replacing: a vhost of the other name (a ".disabled" copy beside an enabled
// vhost of the same site) is never overwritten.
Result<void> renameAside(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(fmt::format("rename {} {}: {}", from, to, std::strerror(errno)));
    }
    return {};
}

// The customer's Apache backend sites in `dir`: the ".conf" files that name its PHP-FPM socket.
// Returns their site names, and whether `dir` held any ".conf" file at all.
std::vector<std::string> apacheSitesOf(const std::string& user, const std::string& dir,
                                       bool& anyFile) {
    const std::string socket = "-fpm-" + user + ".sock";
    std::vector<std::string> sites;
    std::vector<std::string> files = fs::globPaths(dir + "/*.conf");
    anyFile = !files.empty();
    for (const std::string& path : files) {
        auto text = fs::readFile(path);
        if (!text || text->find(socket) == std::string::npos) continue;
        std::string site = std::filesystem::path(path).filename().string();
        site.resize(site.size() - std::string_view(".conf").size());
        sites.push_back(std::move(site));
    }
    return sites;
}

bool refuseBadUser(http::Context& ctx, const std::string& user) {
    if (patterns::matches(patterns::customerUsernamePattern(), user)) return false;
    ctx.envelope(400, nullptr, "invalid username", "Invalid username");
    return true;
}

bool refuseBusy(http::Context& ctx, const std::optional<KeyedLocks::Guard>& guard,
                const std::string& user) {
    if (guard) return false;
    ctx.envelope(409, nullptr, fmt::format("another request is changing customer {}", user),
                 "Site change already in progress");
    return true;
}

}  // namespace

void SiteHandler::Disable(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (refuseBadUser(ctx, user)) return;
    auto guard = customerLocks().tryLock({user});
    if (refuseBusy(ctx, guard, user)) return;
    const Config& cfg = *state->cfg;

    // Only the files that belong to this customer: "shop-*.conf" also matches the vhosts of
    // shop-eu.
    std::vector<std::string> vhosts = customerVhostFiles(cfg, user, false);
    for (const std::string& path : vhosts) {
        if (auto ok = renameAside(path, path + std::string(disabledSuffix)); !ok) {
            logError("failed to disable site config", {{"error", ok.error()}, {"path", path}});
            return ctx.envelope(500, nullptr, ok.error().text(), "Failed to disable site");
        }
    }
    if (!vhosts.empty()) {
        if (auto ok = nginxReload(cfg.nginxReloadCmd); !ok) {
            logError("nginx reload failed after disable",
                     {{"error", ok.error()}, {"username", user}});
        }
    }
    bool anyApacheFile = false;
    std::vector<std::string> apacheSites =
        apacheSitesOf(user, apache::sitesEnabledDir(), anyApacheFile);
    for (const std::string& site : apacheSites) {
        (void)exec::runChecked({"a2dissite", site}, {.capture = exec::Capture::combined});
    }
    if (vhosts.empty() && apacheSites.empty()) {
        return ctx.envelope(200, nullptr, nullptr, "Site already disabled");
    }
    (void)systemd::reload("apache2");
    logInfo("site disabled", {{"username", user}});
    ctx.envelope(200, nullptr, nullptr, "Site disabled");
}

void SiteHandler::Enable(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (refuseBadUser(ctx, user)) return;
    auto guard = customerLocks().tryLock({user});
    if (refuseBusy(ctx, guard, user)) return;
    const Config& cfg = *state->cfg;

    std::vector<std::string> disabled;
    for (std::string& path : customerVhostFiles(cfg, user, true)) {
        if (path.ends_with(disabledSuffix)) disabled.push_back(std::move(path));
    }
    auto enabledName = [](const std::string& path) {
        return path.substr(0, path.size() - disabledSuffix.size());
    };
    if (!disabled.empty()) {
        for (const std::string& path : disabled) {
            if (auto ok = renameAside(path, enabledName(path)); !ok) {
                logError("failed to enable site config", {{"error", ok.error()}, {"path", path}});
                return ctx.envelope(500, nullptr, ok.error().text(), "Failed to enable site");
            }
        }
        if (auto ok = nginxTest(); !ok) {
            for (const std::string& path : disabled) (void)renameAside(enabledName(path), path);
            return ctx.envelope(500, nullptr, ok.error().text(), "Nginx config test failed");
        }
        if (auto ok = nginxReload(cfg.nginxReloadCmd); !ok) {
            logError("nginx reload failed after enable",
                     {{"error", ok.error()}, {"username", user}});
            return ctx.envelope(500, nullptr, ok.error().text(), "Nginx reload failed");
        }
    }
    bool anyApacheFile = false;
    for (const std::string& site :
         apacheSitesOf(user, apache::sitesAvailableDir(), anyApacheFile)) {
        (void)exec::runChecked({"a2ensite", site}, {.capture = exec::Capture::combined});
    }
    if (anyApacheFile) (void)systemd::reload("apache2");

    if (!disabled.empty()) {
        logInfo("site enabled", {{"username", user}});
        return ctx.envelope(200, nullptr, nullptr, "Site enabled");
    }
    if (!customerVhostFiles(cfg, user, false).empty()) {
        return ctx.envelope(200, nullptr, nullptr, "Site already enabled");
    }
    ctx.envelope(404, nullptr, "no config found", "No webserver config found for this site");
}

}  // namespace tamrel::sites
