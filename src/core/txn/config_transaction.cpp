#include "core/txn/config_transaction.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "core/apache/apache_test_run.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/nginx/vhost_log_dirs.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

namespace {

std::mutex webserverChangeMutex;

// The transactions' texts for a refusal: a failed change is named after `changed`, a refused
// check or reload after `judgedBy`, the server whose step refused it.
std::unexpected<Error> refusalError(const ServiceRefusal& refusal, std::string_view changed,
                                    std::string_view judgedBy, std::string_view label) {
    switch (refusal.step) {
        case ServiceRefusal::Step::check:
            return failf("{} {}: validation failed (rolled back): {}", judgedBy, label,
                         refusal.said);
        case ServiceRefusal::Step::reload:
            return failf("{} {}: reload failed (rolled back): {}", judgedBy, label, refusal.said);
        default:
            return wrapf(refusal.error, "{} {}: mutate failed: {}", changed, label);
    }
}

// A checker or systemctl run judged for the transactions' texts: what it said, or why it could
// not be started.
std::expected<void, StepFailure> judged(const exec::CheckedRun& run) {
    if (run.ok()) return {};
    return std::unexpected(
        StepFailure{run.error(), run.started ? std::string(run.said()) : run.failure->text()});
}

std::expected<void, StepFailure> reloadUnit(std::string_view unit) {
    return judged(systemd::reload(unit));
}

}  // namespace

std::unique_lock<std::mutex> lockWebserverChanges() {
    return std::unique_lock(webserverChangeMutex);
}

bool isApacheActive() {
    return exec::lookPath("apachectl").has_value() && systemd::isActive("apache2");
}

Result<void> applyNginxChange(const Config& cfg, std::string_view label, const ConfigChange& change,
                              const std::vector<std::string>& alsoCapture,
                              const NginxTransactionPaths& paths) {
    const std::vector<std::string> enabledDirs = nginx::enabledVhostDirs(cfg, paths.sitesEnabled);
    std::vector<std::string> captured = enabledDirs;
    captured.insert(captured.end(), {paths.sitesAvailable, paths.modsec, paths.apacheSitesEnabled,
                                     paths.apacheSitesAvailable});
    captured.insert(captured.end(), alsoCapture.begin(), alsoCapture.end());
    bool apache = false;
    const ServiceSpec plan{
        .service = "nginx",
        .label = label,
        .lock = &webserverChangeMutex,
        .snapshot = captured,
        .checks = {[&] {
                       ensureVhostLogDirs(enabledDirs);
                       return judged(configtest::nginx());
                   },
                   [&]() -> std::expected<void, StepFailure> {
                       if (!apache) return {};
                       return judged(configtest::apache());
                   }},
        .reloads = {[&] { return reloadUnit("nginx"); },
                    [&]() -> std::expected<void, StepFailure> {
                        if (!apache) return {};
                        return reloadUnit("apache2");
                    }},
        .afterPutBack =
            [&](const ServiceRefusal& refusal) {
                using Step = ServiceRefusal::Step;
                if (refusal.step == Step::check && refusal.which == 0) {
                    if (auto still = judged(configtest::nginx()); !still) {
                        logError("nginx rollback left config invalid",
                                 {{"label", label}, {"error", still.error().said}});
                    }
                }
                if (refusal.step == Step::reload) {
                    (void)systemd::reload("nginx");
                    if (refusal.which == 1) (void)systemd::reload("apache2");
                }
            },
    };
    auto applied = applyServiceChange(plan, writing([&] {
                                          apache = isApacheActive();
                                          return change();
                                      }));
    if (!applied) {
        const ServiceRefusal& refusal = applied.error();
        return refusalError(refusal, "nginx", refusal.which == 0 ? "nginx" : "apache", label);
    }
    logInfo("webserver change applied", {{"label", label}, {"apache", apache}});
    return {};
}

}  // namespace tamrel
