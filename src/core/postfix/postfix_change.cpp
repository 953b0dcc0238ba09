/*
 * Describes a Postfix change as a ServicePart and hands it to the shared transaction code. Both
 * forms of applyChange build theirs through servicePart, so they share one lock, one check and the
 * same basic captures.
 */
#include "core/postfix/postfix_change.hpp"

#include "core/postfix/postfix_check.hpp"

namespace tamrel::postfix {

namespace {

// Not recursive, so a thread that holds it, through lockChanges or inside a step, must not start a
// change.
std::mutex postfixChangeMutex;

}  // namespace

std::unique_lock<std::mutex> lockChanges() {
    return std::unique_lock(postfixChangeMutex);
}

ServicePart servicePart(const Change& plan) {
    const ChangePaths& paths = plan.paths;
    ServicePart part{.rules = {.service = "postfix",
                               .lock = &postfixChangeMutex,
                               .snapshot = {paths.mainCf, paths.masterCf, paths.sniMap,
                                            paths.sniMapDb, paths.sniDir}},
                     .check = check,
                     .takeUp = plan.takeUp};
    // Files missing from this list are not put back when the change is refused.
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
    // Only the paths are set, so the take-up policy keeps its default and no further files are
    // captured.
    return applyLabelledChange(servicePart(Change{.paths = paths}), label, change);
}

}  // namespace tamrel::postfix
