#include "sites/lifecycle/site_teardown.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/dropin_dirs.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/sitelogs/site_log_dir.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/accounts/customer_files.hpp"
#include "sites/accounts/customer_user.hpp"
#include "sites/apps/app_service.hpp"
#include "sites/vhosts/stale_vhosts.hpp"
#include "sites/vhosts/waf_exclusions.hpp"

namespace tamrel::sites {

namespace {

namespace stdfs = std::filesystem;

// The best-effort removal of a customer's site: every step runs whatever failed before, and the
// failures that count are collected for the answer.
class Teardown {
  public:
    Teardown(const Config& cfg, std::string user, const SiteTeardownPaths& paths)
        : cfg_(cfg), user_(std::move(user)), paths_(paths) {}

    std::vector<std::string> run() {
        removeVhosts();
        std::ranges::move(runtimes::removeCustomerRuntime(cfg_, user_, paths_.orphanPools),
                          std::back_inserter(failures_));
        removeAccountAndHome();
        removeSiteLogs();
        removeIncludeFiles();
        removeApacheVhosts();
        removeCustomCertificates();
        removeAppService(user_);
        // The application's environment may hold its secrets; a later customer of the same name
        // would start with them.
        removeFile(appEnvFilePath(user_), "failed to remove app env file", "remove");
        removeAppArmorProfile();
        runtimes::removeCustomerRuntimeSlice(user_);
        return std::move(failures_);
    }

  private:
    // Removes a file; a failure other than a missing file is logged as `logMessage` and
    // reported as "<context> <path>: <why>".
    bool removeFile(const std::string& path, const char* logMessage, std::string_view context) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
        const std::string why = std::strerror(errno);
        logError(logMessage, {{"error", why}, {"path", path}});
        failures_.push_back(fmt::format("{} {}: {}", context, path, why));
        return false;
    }

    // The customer may swap directories of its tree while the removal runs: handles only.
    bool removeTree(const std::string& path, const char* logMessage, std::string_view context) {
        auto ok = fs::removeTreeBeneath(fs::trustedAncestor(fs::parentDir(path)), path);
        if (ok) return true;
        logError(logMessage, {{"error", ok.error()}, {"path", path}});
        failures_.push_back(fmt::format("{}: {}", context, ok.error().text()));
        return false;
    }

    void removeVhosts() {
        std::vector<std::string> vhosts = customerVhostFiles(cfg_, user_, true);
        if (vhosts.empty()) return;
        // nginx is tested before its reload; the removed files stay removed whatever it says.
        auto taken = nginx::applyChange(
            {.label = "site deletion",
             .reload = {.by = nginx::Reload::command, .command = cfg_.nginxReloadCmd}},
            [&]() -> Result<ChangeMade> {
                for (const std::string& path : vhosts) {
                    if (auto text = fs::readFile(path)) {
                        for (std::string& name : vhostServerNames(*text)) {
                            domains_.insert(std::move(name));
                        }
                    }
                    removeFile(path, "failed to remove nginx config", "remove");
                }
                return ChangeMade::written;
            });
        if (!taken) {
            const Error& error = taken.error().error;
            logError("nginx reload failed after config removal",
                     {{"error", error}, {"username", user_}});
            failures_.push_back(fmt::format("nginx reload: {}", error.text()));
        }
    }

    void removeAccountAndHome() {
        if (auto ok = deleteLinuxUser(user_, cfg_.webRoot); !ok) {
            logError("failed to delete linux user", {{"error", ok.error()}, {"username", user_}});
            failures_.push_back(fmt::format("userdel: {}", ok.error().text()));
        }
        removeTree(customer::managedCustomerHome(cfg_.webRoot, user_), "failed to remove web root",
                   "remove web root");
        // The private temporary directory would otherwise stay with the freed uid, for whichever
        // account gets that uid next. /tmp is open to all: a link there is removed, never followed.
        (void)fs::removeTreeBeneath(paths_.customerTmp,
                                    customer::customerTmpDir(user_, paths_.customerTmp));
    }

    // The web servers' logs of the customer's sites, kept outside the home in the log tree.
    void removeSiteLogs() {
        if (auto ok = sitelogs::removeSiteLogDir(user_, paths_.siteLogs); !ok) {
            logError(
                "failed to remove site logs",
                {{"error", ok.error()}, {"path", sitelogs::siteLogDir(user_, paths_.siteLogs)}});
            failures_.push_back(ok.error().text());
        }
    }

    // With the WAF exclusions: their rules switched off would otherwise hold for a later
    // customer of the same name.
    void removeIncludeFiles() {
        for (const std::string& path : customerIncludeFiles(user_, paths_.includes)) {
            removeFile(path, "failed to remove nginx include", "remove");
        }
        // The customer's drop-in folders, empty now: a later customer of the name starts clean.
        for (const std::string* dir :
             {&paths_.includes.htpasswd, &paths_.includes.wordpress, &paths_.includes.prestashop}) {
            (void)::rmdir(customer::customerDropinDir(*dir, user_).c_str());
        }
        removeFile(wafExclusionFilePath(user_, paths_.wafExclusions),
                   "failed to remove nginx include", "remove");
    }

    void removeApacheVhosts() {
        const std::string socket = "-fpm-" + user_ + ".sock";
        bool found = false;
        for (const std::string& enabled : fs::globPaths(paths_.apacheSitesEnabled + "/*.conf")) {
            auto text = fs::readFile(enabled);
            if (!text || text->find(socket) == std::string::npos) continue;
            found = true;
            std::string site = stdfs::path(enabled).filename().string();
            site.resize(site.size() - std::string_view(".conf").size());
            (void)exec::runChecked({"a2dissite", site}, {.capture = exec::Capture::combined});
            removeFile(paths_.apacheSitesAvailable + "/" + site + ".conf",
                       "failed to remove apache vhost config", "remove apache vhost");
        }
        if (!found) return;
        if (exec::CheckedRun reloaded = systemd::reload("apache2"); !reloaded.ok()) {
            logWarn("apache reload failed during site deletion",
                    {{"error", *reloaded.failure}, {"output", reloaded.said()}});
            failures_.push_back(fmt::format("apache reload: {}", reloaded.failure->text()));
        }
    }

    // The certificates uploaded under the customer's name, and those of the domains its vhosts
    // served that no other vhost serves now: once the site is gone, nothing else would use them,
    // and a later site of another customer on the domain would otherwise be served the departed
    // customer's certificate and key.
    void removeCustomCertificates() {
        removeTree(paths_.customCertsDir + "/" + user_, "failed to remove custom SSL dir",
                   "remove custom ssl");
        if (domains_.empty()) return;
        std::vector<std::string> remaining;
        std::error_code ec;
        for (const auto& entry : stdfs::directory_iterator(cfg_.nginxConfigDir, ec)) {
            if (auto text = fs::readFile(entry.path().string())) remaining.push_back(*text);
        }
        for (const std::string& domain : domains_) {
            if (!patterns::matches(patterns::domainNamePattern(), domain)) continue;
            bool stillServed = std::ranges::any_of(
                remaining, [&](const std::string& text) { return vhostServesHost(text, domain); });
            if (stillServed) continue;
            removeTree(paths_.customCertsDir + "/" + domain, "failed to remove custom SSL dir",
                       "remove custom ssl");
        }
    }

    void removeAppArmorProfile() {
        const std::string path =
            paths_.appArmorProfilesDir + "/" + apparmor::customerProfileName(user_);
        if (!fs::fileExists(path)) return;
        exec::CheckedRun unloaded = exec::runChecked({"apparmor_parser", "--remove", path},
                                                     {.capture = exec::Capture::combined});
        if (!unloaded.ok()) {
            logWarn("failed to remove AppArmor profile",
                    {{"error", *unloaded.failure}, {"output", unloaded.said()}});
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            const std::string why = std::strerror(errno);
            logError("failed to delete AppArmor profile file", {{"error", why}, {"path", path}});
            failures_.push_back(fmt::format("remove apparmor profile: {}", why));
        }
    }

    const Config& cfg_;
    const std::string user_;
    const SiteTeardownPaths& paths_;
    std::set<std::string> domains_;
    std::vector<std::string> failures_;
};

}  // namespace

Outcome<> deleteSite(const Config& cfg, const std::string& user, const SiteTeardownPaths& paths) {
    std::vector<std::string> failures = Teardown(cfg, user, paths).run();
    if (!failures.empty()) {
        return refuse(500, fmt::format("{}", fmt::join(failures, "; ")),
                      "Site deletion completed with errors");
    }
    logInfo("site deleted", {{"username", user}});
    return {};
}

}  // namespace tamrel::sites
