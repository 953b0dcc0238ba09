#include "core/txn/config_transaction.hpp"

#include <mutex>
#include <string>
#include <vector>

#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_test_run.hpp"
#include "core/exec/run.hpp"
#include "core/log/log.hpp"
#include "core/postfix/postfix_test_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel {

namespace {

std::mutex postfixChangeMutex;
std::mutex dovecotChangeMutex;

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

bool isApacheActive() {
    return exec::lookPath("apachectl").has_value() && systemd::isActive("apache2");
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
