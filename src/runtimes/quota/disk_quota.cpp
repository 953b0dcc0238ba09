/*
 * Sets, reads and clears a user's disk limits on the root file system by running setquota and
 * repquota. Setting converts the request to KiB first; clearing uses the same setquota helper with
 * zero limits; reading runs the report and picks one user's line from it. A failed command is
 * logged here before its error is returned, and the caller's stop token goes on to the command.
 */
#include "runtimes/quota/disk_quota.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/log/log.hpp"
#include "runtimes/quota/quota_limits.hpp"

namespace tamrel::runtimes {

namespace {

// setquota's standard output is only its progress; its standard error says why it failed.
exec::CheckedRun setquota(const std::string& user, const QuotaLimitsKiB& limits,
                          std::stop_token stop) {
    // setquota takes its numbers by position, so the order matters: soft blocks, hard blocks, soft
    // inodes, hard inodes, then the file system. Limits of 100 and 200 MB arrive as "102400" and
    // "204800".
    return exec::runChecked(
        {"setquota", "-u", user, std::to_string(limits.softKiB), std::to_string(limits.hardKiB),
         std::to_string(limits.softInodes), std::to_string(limits.hardInodes), "/"},
        {.capture = exec::Capture::stderrOnly, .stop = std::move(stop)});
}

}  // namespace

Result<void> setDiskQuota(const SetQuotaRequest& request, std::stop_token stop) {
    auto limits = quotaLimitsKiB({.softMB = request.softMB,
                                  .hardMB = request.hardMB,
                                  .softInodes = request.softInodes,
                                  .hardInodes = request.hardInodes});
    if (!limits) return std::unexpected(limits.error());
    exec::CheckedRun run = setquota(request.username, *limits, std::move(stop));
    if (!run.ok()) {
        logError("setquota failed",
                 {{"error", *run.failure}, {"stderr", run.said()}, {"username", request.username}});
        // The code has to differ from invalidInput, by which the set route tells a refused limit
        // from a failed command.
        return fail(fmt::format("setquota: {}: {}", run.failure->text(), run.said()),
                    ErrorCode::commandFailed);
    }
    logInfo("disk quota set", {{"username", request.username},
                               {"soft_mb", request.softMB},
                               {"hard_mb", request.hardMB},
                               {"hard_inodes", request.hardInodes}});
    return {};
}

Result<std::optional<QuotaUsage>> readDiskQuota(const std::string& user, std::stop_token stop) {
    // The report itself is on standard output, so the capture is not narrowed to standard error as
    // it is for setquota.
    exec::CheckedRun run = exec::runChecked({"repquota", "-u", "/"}, {.stop = std::move(stop)});
    if (!run.ok()) {
        logError("repquota failed", {{"error", *run.failure}, {"stderr", run.said()}});
        return std::unexpected(run.error());
    }
    // The answer holds only numbers, so it does not point into the report once `run` is gone.
    return findQuotaUsage(run.result.out, user);
}

Result<void> removeDiskQuota(const std::string& user, std::stop_token stop) {
    // The zeros come from the member initialisers of QuotaLimitsKiB; a different default there
    // would turn removal into setting a limit.
    exec::CheckedRun run = setquota(user, QuotaLimitsKiB{}, std::move(stop));
    if (!run.ok()) {
        logError("failed to remove quota", {{"error", run.error()}, {"username", user}});
        return std::unexpected(run.error());
    }
    logInfo("disk quota removed", {{"username", user}});
    return {};
}

}  // namespace tamrel::runtimes
