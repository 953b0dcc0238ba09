#include "runtimes/phpconfig/php_settings_change.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/php/pool_transaction.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/prior_file.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

namespace {

constexpr std::string_view notWritten = "PHP-FPM Configuration konnte nicht geschrieben werden";

}  // namespace

Outcome<void> applyPHPSettings(const PHPSettingsChange& change,
                               const tmpl::Template& poolTemplate) {
    const std::string& user = change.user;
    const UpdatePHPConfigRequest& req = change.settings;
    std::string path = CustomerPoolPath(user, change.sharedPoolDir);
    // The own master binds the socket its pool names; a pool of another branch would move the
    // socket away from the vhost. Changing the branch is the reconfiguration's job.
    if (path == customerFPMPoolPath(user)) {
        std::string running = customerPHPVersion(user);
        if (!running.empty() && running != req.phpVersion) {
            return refuse(
                409, "php_version_mismatch",
                fmt::format("Der eigene PHP-FPM-Master des Kunden läuft mit PHP {}", running));
        }
    }

    // Written, tested and reloaded under the branch's lock: no other request tests or reloads the
    // shared master while this pool is in its directory, so a pool of a missing account is moved
    // aside before any master reads it, and a refused one is put back before anyone else looks.
    auto poolLock = php::lockPoolDirectory(req.phpVersion);
    // The pool file as it was before the route rewrote it, so a change the master refuses does
    // not stay behind in the file.
    auto previous = capturePriorFile(path);
    if (!previous) {
        logError("write phpfpm pool config", {{"path", path}, {"error", previous.error()}});
        return refuse(500, previous.error().text(), std::string(notWritten));
    }
    if (auto written = tmpl::writeTemplate(poolTemplate, path,
                                           poolTemplateData(poolDataFromRequest(user, req)));
        !written) {
        logError("write phpfpm pool config", {{"path", path}, {"error", written.error()}});
        return refuse(500, written.error().text(), std::string(notWritten));
    }
    if (auto reloaded = reloadCustomerFPM(user, req.phpVersion, change.orphans); !reloaded) {
        logError("reload phpfpm", {{"version", req.phpVersion}, {"error", reloaded.error()}});
        // A pool the master refused would break its next start, for every customer of a shared
        // master; the file goes back to what the running master serves.
        if (auto restored = restorePriorFile(*previous); !restored) {
            logError("restore phpfpm pool config", {{"path", path}, {"error", restored.error()}});
        }
        return refuse(500, reloaded.error().text(), "PHP-FPM Reload fehlgeschlagen");
    }
    logInfo("php config updated", {{"username", user}, {"memory_limit", req.memoryLimit}});
    return {};
}

}  // namespace tamrel::runtimes
