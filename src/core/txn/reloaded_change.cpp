#include "core/txn/reloaded_change.hpp"

#include <string>

#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel {

namespace {

// A reload judged as the texts want it: what systemctl said, or why it could not be started.
std::expected<void, StepFailure> reloadOf(std::string_view unit) {
    exec::CheckedRun run = systemd::reload(unit);
    if (run.ok()) return {};
    return std::unexpected(
        StepFailure{run.error(), run.started ? std::string(run.said()) : run.failure->text()});
}

std::unexpected<Error> reloadedChangeError(const ServiceRefusal& refusal, std::string_view service,
                                           std::string_view label) {
    switch (refusal.step) {
        case ServiceRefusal::Step::check:
            return failf("{} {}: validation failed (rolled back): {}", service, label,
                         refusal.said);
        case ServiceRefusal::Step::reload:
            return failf("{} {}: reload failed (rolled back): {}", service, label, refusal.said);
        default:
            return wrapf(refusal.error, "{} {}: mutate failed: {}", service, label);
    }
}

}  // namespace

Result<void> applyReloadedChange(ServiceSpec plan, ServiceStep check, std::string_view label,
                                 std::string_view appliedMessage,
                                 const std::function<Result<void>()>& change) {
    const std::string_view unit = plan.service;
    plan.checks = {std::move(check)};
    plan.reloads = {[unit] { return reloadOf(unit); }};
    plan.afterPutBack = [unit](const ServiceRefusal& refusal) {
        if (refusal.step == ServiceRefusal::Step::reload) (void)systemd::reload(unit);
    };
    auto applied = applyServiceChange(plan, writing(change));
    if (!applied) return reloadedChangeError(applied.error(), unit, label);
    logInfo(appliedMessage, {{"label", label}});
    return {};
}

}  // namespace tamrel
