/*
 * Answers the quota routes: each method checks the customer, calls the disk quota function for its
 * task and wraps the result. The customer check stands before the quota command, so a refused name
 * runs neither setquota nor repquota. Each refusal or failure returns at once, which keeps it to
 * one answer per request.
 */
#include "runtimes/quota/quota_handler.hpp"

#include <string>

#include "core/customer/managed_customer.hpp"
#include "core/http/context.hpp"
#include "runtimes/error_answer.hpp"
#include "runtimes/quota/disk_quota.hpp"
#include "runtimes/quota/quota_answers.hpp"

namespace tamrel::runtimes {

void QuotaHandler::Set(http::Context& ctx) const {
    auto req = ctx.bindJson<SetQuotaRequest>();
    if (!req) return answerError(ctx, 400, req.error().text());
    if (auto managed = customer::requireManagedCustomer(req->username, webRoot); !managed) {
        return answerRefusal(ctx, managed.error());
    }
    if (auto set = setDiskQuota(*req, ctx.stopToken()); !set) {
        // A limit refused before setquota ran is the client's error and gives 400; a failed
        // command gives 500.
        if (errorIs(set.error(), ErrorCode::invalidInput)) {
            return answerError(ctx, 400, set.error().text());
        }
        return answerError(ctx, 500, set.error().text(), "Failed to set disk quota");
    }
    ctx.envelope(200, toJson(quotaSetAnswer(*req)), nullptr, "Disk quota set");
}

void QuotaHandler::Get(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    // A name without an account reports no quota, as before; a system account is refused.
    auto managed = customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
    if (!managed) return answerRefusal(ctx, managed.error());
    auto usage = readDiskQuota(user, ctx.stopToken());
    // Two layers are tested: this one asks whether repquota worked, `*usage` below whether the
    // user has a line. Without a line the answer is still 200, with zeros.
    if (!usage) return answerError(ctx, 500, "repquota failed");
    ctx.envelope(200, toJson(quotaStatus(user, *usage)), nullptr,
                 *usage ? "OK" : "No quota configured");
}

void QuotaHandler::Remove(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (auto managed = customer::requireManagedCustomer(user, webRoot); !managed) {
        return answerRefusal(ctx, managed.error());
    }
    // removeDiskQuota has already logged the cause; the answer carries only a fixed text.
    if (!removeDiskQuota(user, ctx.stopToken())) {
        return answerError(ctx, 500, "failed to remove quota");
    }
    ctx.envelope(200, nullptr, nullptr, "Quota removed");
}

}  // namespace tamrel::runtimes
