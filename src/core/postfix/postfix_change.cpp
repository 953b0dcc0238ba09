#include "core/postfix/postfix_change.hpp"

#include "core/postfix/postfix_check.hpp"
#include "core/txn/reloaded_change.hpp"

namespace tamrel::postfix {

namespace {

std::mutex postfixChangeMutex;

}  // namespace

std::unique_lock<std::mutex> lockChanges() {
    return std::unique_lock(postfixChangeMutex);
}

ServiceSpec changeSpec(const ChangePaths& paths, const std::vector<std::string>& alsoCapture) {
    ServiceSpec plan{
        .service = "postfix",
        .lock = &postfixChangeMutex,
        .snapshot = {paths.mainCf, paths.masterCf, paths.sniMap, paths.sniMapDb, paths.sniDir}};
    plan.snapshot.insert(plan.snapshot.end(), alsoCapture.begin(), alsoCapture.end());
    return plan;
}

Result<void> applyChange(std::string_view label, const std::function<Result<void>()>& change,
                         const ChangePaths& paths) {
    return applyReloadedChange(changeSpec(paths), check, label, "postfix change applied", change);
}

}  // namespace tamrel::postfix
