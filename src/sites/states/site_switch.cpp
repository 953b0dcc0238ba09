/*
 * Takes a customer's site out of nginx and Apache and brings it back, keeping the vhost files on
 * disk under another name. Both directions collect the customer's files first, rename the nginx
 * ones inside a callback run by nginx::applyChange, then pass the Apache sites found by their
 * socket name to a2dissite or a2ensite. nginx decides the outcome: a failed rename refuses before
 * Apache is touched, and the Apache results are dropped. Disabling goes on after a failed nginx
 * reload, while enabling refuses on a failed check or reload.
 */
#include "sites/states/site_switch.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/refusal_answer.hpp"
#include "core/txn/service_change.hpp"
#include "sites/accounts/customer_files.hpp"

namespace tamrel::sites {

namespace {

// disableSite appends this and enableSite looks for it, so after a change of the text enableSite
// would no longer find files renamed earlier.
constexpr std::string_view disabledSuffix = ".disabled";

// Renames without replacing: a vhost of the other name (a ".disabled" copy beside an enabled
// vhost of the same site) is never overwritten.
Result<void> renameAside(const std::string& from, const std::string& to) {
    // RENAME_NOREPLACE makes the kernel test for the target and rename in one step: an existing
    // target fails with EEXIST, and no file can appear in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(fmt::format("rename {} {}: {}", from, to, std::strerror(errno)));
    }
    return {};
}

// The customer's Apache backend sites in `dir`: the ".conf" files that name its PHP-FPM socket.
// Returns their site names, and whether `dir` held any ".conf" file at all.
std::vector<std::string> apacheSitesOf(const std::string& user, const std::string& dir,
                                       bool& anyFile) {
    // Both ends of the pattern count: for user shop it is "-fpm-shop.sock", which the socket name
    // "-fpm-shop-eu.sock" does not contain, so shop-eu's sites stay out.
    const std::string socket = "-fpm-" + user + ".sock";
    std::vector<std::string> sites;
    std::vector<std::string> files = fs::globPaths(dir + "/*.conf");
    // Taken from the whole list before the filter, so other customers' files and unreadable ones
    // count too; enableSite reloads Apache by it.
    anyFile = !files.empty();
    for (const std::string& path : files) {
        auto text = fs::readFile(path);
        if (!text || text->find(socket) == std::string::npos) continue;
        std::string site = std::filesystem::path(path).filename().string();
        // The glob guarantees the suffix, so the subtraction cannot underflow: "shop-a.conf"
        // becomes "shop-a".
        site.resize(site.size() - std::string_view(".conf").size());
        sites.push_back(std::move(site));
    }
    return sites;
}

}  // namespace

Outcome<std::string> disableSite(const Config& cfg, const std::string& user,
                                 const ApacheSiteDirs& apache) {
    // Only the files that belong to this customer: "shop-*.conf" also matches the vhosts of
    // shop-eu.
    std::vector<std::string> vhosts = customerVhostFiles(cfg, user, false);
    if (!vhosts.empty()) {
        // A failed rename refuses at once; the files renamed before stay renamed, and nginx,
        // which still serves them, takes up none of it.
        std::optional<Error> renameFailed;
        auto taken = nginx::applyChange(
            {.reload = {.by = nginx::Reload::command, .command = cfg.nginxReloadCmd}},
            [&]() -> Result<ChangeMade> {
                for (const std::string& path : vhosts) {
                    if (auto ok = renameAside(path, path + std::string(disabledSuffix)); !ok) {
                        logError("failed to disable site config",
                                 {{"error", ok.error()}, {"path", path}});
                        // The callback ends with a success value here as well, so renameFailed is
                        // what tells the code after applyChange to refuse.
                        renameFailed = ok.error();
                        return ChangeMade::nothing;
                    }
                }
                return ChangeMade::written;
            });
        if (renameFailed) {
            return refuse(500, renameFailed->text(), "Failed to disable site");
        }
        // The renames are done by now, so a failure reported here does not keep the Apache sites
        // from being disabled too.
        if (!taken) {
            logError("nginx reload failed after disable",
                     {{"error", taken.error().error}, {"username", user}});
        }
    }
    bool anyApacheFile = false;
    std::vector<std::string> apacheSites = apacheSitesOf(user, apache.enabled, anyApacheFile);
    for (const std::string& site : apacheSites) {
        (void)exec::runChecked({"a2dissite", site}, {.capture = exec::Capture::combined});
    }
    // Either list is enough for "Site disabled": an Apache site without an nginx vhost still leads
    // to the reload.
    if (vhosts.empty() && apacheSites.empty()) return "Site already disabled";
    (void)systemd::reload("apache2");
    logInfo("site disabled", {{"username", user}});
    return "Site disabled";
}

Outcome<std::string> enableSite(const Config& cfg, const std::string& user,
                                const ApacheSiteDirs& apache) {
    std::vector<std::string> disabled;
    for (std::string& path : customerVhostFiles(cfg, user, true)) {
        // The filter matters because enabledName cuts the last nine characters unchecked:
        // "a.conf.disabled" becomes "a.conf", but a path without the suffix would lose part of its
        // name.
        if (path.ends_with(disabledSuffix)) disabled.push_back(std::move(path));
    }
    auto enabledName = [](const std::string& path) {
        return path.substr(0, path.size() - disabledSuffix.size());
    };
    if (!disabled.empty()) {
        // The renamed files go back to their disabled names when nginx refuses them.
        const nginx::Change plan{
            .reload = {.by = nginx::Reload::command, .command = cfg.nginxReloadCmd},
            .afterPutBack =
                [&](const ServiceRefusal& refusal) {
                    // Only a failed check undoes the renames here; for another step this returns
                    // and leaves the names as they are.
                    if (refusal.step != ServiceRefusal::Step::check) return;
                    // The list still holds the old names, so each rename runs from the enabled
                    // name back to the listed one; one that fails does not stop the rest.
                    for (const std::string& path : disabled) {
                        (void)renameAside(enabledName(path), path);
                    }
                },
        };
        auto enabled =
            nginx::applyChange(plan, writing([&]() -> Result<void> {
                                   for (const std::string& path : disabled) {
                                       if (auto ok = renameAside(path, enabledName(path)); !ok) {
                                           logError("failed to enable site config",
                                                    {{"error", ok.error()}, {"path", path}});
                                           return ok;
                                       }
                                   }
                                   return {};
                               }));
        if (!enabled) {
            return refuseFor(enabled.error(),
                             {.write = {500, "Failed to enable site"},
                              .check = {500, "Nginx config test failed"},
                              .reload = {.message = "Nginx reload failed",
                                         .log = [&user](const ServiceRefusal& refusal) {
                                             logError(
                                                 "nginx reload failed after enable",
                                                 {{"error", refusal.error}, {"username", user}});
                                         }}});
        }
    }
    bool anyApacheFile = false;
    for (const std::string& site : apacheSitesOf(user, apache.available, anyApacheFile)) {
        (void)exec::runChecked({"a2ensite", site}, {.capture = exec::Capture::combined});
    }
    if (anyApacheFile) (void)systemd::reload("apache2");

    // The answer follows the nginx vhosts alone; an Apache site enabled above does not change it.
    if (!disabled.empty()) {
        logInfo("site enabled", {{"username", user}});
        return "Site enabled";
    }
    if (!customerVhostFiles(cfg, user, false).empty()) return "Site already enabled";
    return refuse(404, "no config found", "No webserver config found for this site");
}

}  // namespace tamrel::sites
