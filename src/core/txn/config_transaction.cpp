#include "core/txn/config_transaction.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "core/apache/apache_test_run.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_test_run.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/nginx/nginx_test_run.hpp"
#include "core/nginx/vhost_log_dirs.hpp"
#include "core/postfix/postfix_test_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

namespace {

std::mutex webserverChangeMutex;
std::mutex postfixChangeMutex;
std::mutex dovecotChangeMutex;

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

// The shared course of the Postfix and Dovecot transactions, on the lock and captures the
// ServiceSpec names:
// the service's checker, then its reload.
Result<void> applyMailServiceChange(ServiceSpec plan, std::string_view appliedMessage,
                                    exec::CheckedRun (*check)(), std::string_view label,
                                    const ConfigChange& change) {
    const std::string_view name = plan.service;
    plan.checks = {[check] { return judged(check()); }};
    plan.reloads = {[name] { return reloadUnit(name); }};
    plan.afterPutBack = [name](const ServiceRefusal& refusal) {
        if (refusal.step == ServiceRefusal::Step::reload) (void)systemd::reload(name);
    };
    auto applied = applyServiceChange(plan, writing(change));
    if (!applied) return refusalError(applied.error(), name, name, label);
    logInfo(appliedMessage, {{"label", label}});
    return {};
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

std::unique_lock<std::mutex> lockPostfixChanges() {
    return std::unique_lock(postfixChangeMutex);
}

std::unique_lock<std::mutex> lockDovecotChanges() {
    return std::unique_lock(dovecotChangeMutex);
}

ServiceSpec postfixChangeSpec(const PostfixTransactionPaths& paths,
                              const std::vector<std::string>& alsoCapture) {
    ServiceSpec plan{
        .service = "postfix",
        .lock = &postfixChangeMutex,
        .snapshot = {paths.mainCf, paths.masterCf, paths.sniMap, paths.sniMapDb, paths.sniDir}};
    plan.snapshot.insert(plan.snapshot.end(), alsoCapture.begin(), alsoCapture.end());
    return plan;
}

ServiceSpec dovecotChangeSpec(const DovecotTransactionPaths& paths,
                              const std::vector<std::string>& alsoCapture) {
    ServiceSpec plan{
        .service = "dovecot", .lock = &dovecotChangeMutex, .snapshot = {paths.confDir}};
    plan.snapshot.insert(plan.snapshot.end(), alsoCapture.begin(), alsoCapture.end());
    return plan;
}

Result<void> applyPostfixChange(std::string_view label, const ConfigChange& change,
                                const PostfixTransactionPaths& paths) {
    return applyMailServiceChange(postfixChangeSpec(paths), "postfix change applied",
                                  configtest::postfix, label, change);
}

Result<void> applyDovecotChange(std::string_view label, const ConfigChange& change,
                                const DovecotTransactionPaths& paths) {
    return applyMailServiceChange(dovecotChangeSpec(paths), "dovecot change applied",
                                  configtest::dovecot, label, change);
}

}  // namespace tamrel
