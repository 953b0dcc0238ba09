#include "core/dovecot/dovecot_change.hpp"

#include "core/dovecot/dovecot_check.hpp"
#include "core/txn/reloaded_change.hpp"

namespace tamrel::dovecot {

namespace {

std::mutex dovecotChangeMutex;

}  // namespace

std::unique_lock<std::mutex> lockChanges() {
    return std::unique_lock(dovecotChangeMutex);
}

ServiceSpec changeSpec(const ChangePaths& paths, const std::vector<std::string>& alsoCapture) {
    ServiceSpec plan{
        .service = "dovecot", .lock = &dovecotChangeMutex, .snapshot = {paths.confDir}};
    plan.snapshot.insert(plan.snapshot.end(), alsoCapture.begin(), alsoCapture.end());
    return plan;
}

Result<void> applyChange(std::string_view label, const std::function<Result<void>()>& change,
                         const ChangePaths& paths) {
    return applyReloadedChange(changeSpec(paths), check, label, "dovecot change applied", change);
}

}  // namespace tamrel::dovecot
