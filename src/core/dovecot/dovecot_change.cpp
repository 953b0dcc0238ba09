/*
 * Describes a change of Dovecot's files as a ServicePart and hands it to the shared change
 * functions, which run it. Both forms of applyChange build their part through servicePart, so they
 * share one process-wide mutex, the same one lockChanges hands out.
 */
#include "core/dovecot/dovecot_change.hpp"

#include "core/dovecot/dovecot_check.hpp"

namespace tamrel::dovecot {

namespace {

std::mutex dovecotChangeMutex;

}  // namespace

std::unique_lock<std::mutex> lockChanges() {
    return std::unique_lock(dovecotChangeMutex);
}

ServicePart servicePart(const Change& plan) {
    // The check keeps only a view of checkRefusalLog, so that text must outlive the part.
    ServicePart part{
        .rules = {.service = "dovecot",
                  .snapshot = {plan.paths.confDir},
                  .files = plan.files,
                  .afterPutBack = plan.afterPutBack},
        .check = [log = plan.checkRefusalLog,
                  stop = plan.stop] { return log.empty() ? check(stop) : checkLogged(log, stop); },
        .takeUp = plan.takeUp,
        .stop = plan.stop};
    // std::mutex is not recursive: a caller that already holds it and leaves lockHeld unset would
    // block on itself.
    if (!plan.lockHeld) part.rules.lock = &dovecotChangeMutex;
    part.rules.snapshot.insert(part.rules.snapshot.end(), plan.alsoCapture.begin(),
                               plan.alsoCapture.end());
    return part;
}

std::expected<Applied, ServiceRefusal> applyChange(const Change& plan,
                                                   const ServiceChangeStep& step) {
    return applyTakenUpChange(servicePart(plan), step);
}

Result<void> applyChange(std::string_view label, const std::function<Result<void>()>& change,
                         const ChangePaths& paths) {
    return applyLabelledChange(servicePart(Change{.paths = paths}), label, change);
}

}  // namespace tamrel::dovecot
