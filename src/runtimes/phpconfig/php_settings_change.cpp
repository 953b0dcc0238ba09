#include "runtimes/phpconfig/php_settings_change.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/tmpl/write_template.hpp"
#include "core/txn/refusal_answer.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/customer_pool_transaction.hpp"

namespace tamrel::runtimes {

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
    // aside before any master reads it. A pool the master refuses would break its next start, for
    // every customer of a shared master: the file goes back to what the running master serves.
    auto applied = applyCustomerPoolChange(
        user, req.phpVersion, path, writing([&] {
            return tmpl::writeTemplate(poolTemplate, path,
                                       poolTemplateData(poolDataFromRequest(user, req)));
        }),
        change.orphans);
    if (!applied) {
        return refuseFor(applied.error(),
                         {.write = {.message = "PHP-FPM Configuration konnte nicht geschrieben "
                                               "werden",
                                    .log =
                                        [&path](const ServiceRefusal& refusal) {
                                            logError("write phpfpm pool config",
                                                     {{"path", path}, {"error", refusal.error}});
                                        }},
                          .reload = {.message = "PHP-FPM Reload fehlgeschlagen",
                                     .log = [&req](const ServiceRefusal& refusal) {
                                         logError("reload phpfpm", {{"version", req.phpVersion},
                                                                    {"error", refusal.error}});
                                     }}});
    }
    logInfo("php config updated", {{"username", user}, {"memory_limit", req.memoryLimit}});
    return {};
}

}  // namespace tamrel::runtimes
