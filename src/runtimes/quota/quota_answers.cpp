/*
 * Shapes the data of the quota answers: one repeats the limits of the request, the other turns the
 * report's KiB into MB.
 */
#include "runtimes/quota/quota_answers.hpp"

#include "runtimes/quota/quota_limits.hpp"

namespace tamrel::runtimes {

QuotaSetAnswer quotaSetAnswer(const SetQuotaRequest& request) {
    return {.username = request.username,
            .softMB = request.softMB,
            .hardMB = request.hardMB,
            .hardInodes = request.hardInodes};
}

QuotaStatus quotaStatus(const std::string& user, const std::optional<QuotaUsage>& usage) {
    QuotaStatus status{.username = user};
    if (!usage) return status;
    // Integer division drops the remainder: 1535 KiB reads as 1 MB, and a limit of 1000 KiB as 0
    // although `configured` is true.
    status.usedMB = usage->usedKiB / kiBPerMB;
    status.softMB = usage->softKiB / kiBPerMB;
    status.hardMB = usage->hardKiB / kiBPerMB;
    status.configured = true;
    return status;
}

}  // namespace tamrel::runtimes
