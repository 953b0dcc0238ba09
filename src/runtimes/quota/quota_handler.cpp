#include "runtimes/quota/quota_handler.hpp"

#include <cstdint>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/error_answer.hpp"
#include "runtimes/quota/quota_limits.hpp"
#include "runtimes/quota/quota_report.hpp"

namespace tamrel::runtimes {

namespace {

struct SetQuotaRequest {
    std::string username;
    std::int64_t softMB = 0;
    std::int64_t hardMB = 0;
    std::int64_t softInodes = 0;
    std::int64_t hardInodes = 0;

    static constexpr auto fields() {
        using R = SetQuotaRequest;
        return std::tuple{
            requiredField("username", &R::username),
            field("soft_mb", &R::softMB),
            field("hard_mb", &R::hardMB),
            field("soft_inodes", &R::softInodes),
            field("hard_inodes", &R::hardInodes),
        };
    }
};

exec::CheckedRun setquota(const std::string& user, const QuotaLimitsKiB& limits) {
    return exec::runChecked(
        {"setquota", "-u", user, std::to_string(limits.softKiB), std::to_string(limits.hardKiB),
         std::to_string(limits.softInodes), std::to_string(limits.hardInodes), "/"},
        {.capture = exec::Capture::stderrOnly});
}

}  // namespace

void QuotaHandler::Set(http::Context& ctx) const {
    auto req = ctx.bindJson<SetQuotaRequest>();
    if (!req) return answerError(ctx, 400, req.error().text());
    if (auto managed = customer::requireManagedCustomer(req->username, webRoot); !managed) {
        return answerRefusal(ctx, managed.error());
    }
    auto limits = quotaLimitsKiB({.softMB = req->softMB,
                                  .hardMB = req->hardMB,
                                  .softInodes = req->softInodes,
                                  .hardInodes = req->hardInodes});
    if (!limits) return answerError(ctx, 400, limits.error().text());

    exec::CheckedRun run = setquota(req->username, *limits);
    if (!run.ok()) {
        logError("setquota failed",
                 {{"error", *run.failure}, {"stderr", run.said()}, {"username", req->username}});
        Json body = Json::object();
        body["error"] = fmt::format("setquota: {}: {}", run.failure->text(), run.said());
        body["message"] = "Failed to set disk quota";
        return ctx.json(500, body);
    }
    logInfo("disk quota set", {{"username", req->username},
                               {"soft_mb", req->softMB},
                               {"hard_mb", req->hardMB},
                               {"hard_inodes", req->hardInodes}});
    Json data = Json::object();
    data["username"] = req->username;
    data["soft_mb"] = req->softMB;
    data["hard_mb"] = req->hardMB;
    data["hard_inodes"] = req->hardInodes;
    ctx.envelope(200, data, nullptr, "Disk quota set");
}

void QuotaHandler::Get(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return answerError(ctx, 400, "invalid username");
    }
    exec::CheckedRun run = exec::runChecked({"repquota", "-u", "/"});
    if (!run.ok()) {
        logError("repquota failed", {{"error", *run.failure}, {"stderr", run.said()}});
        return answerError(ctx, 500, "repquota failed");
    }
    std::optional<QuotaUsage> usage = findQuotaUsage(run.result.out, user);
    Json data = Json::object();
    data["username"] = user;
    data["used_mb"] = usage ? usage->usedKiB / kiBPerMB : 0;
    data["soft_mb"] = usage ? usage->softKiB / kiBPerMB : 0;
    data["hard_mb"] = usage ? usage->hardKiB / kiBPerMB : 0;
    data["configured"] = usage.has_value();
    ctx.envelope(200, data, nullptr, usage ? "OK" : "No quota configured");
}

void QuotaHandler::Remove(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (auto managed = customer::requireManagedCustomer(user, webRoot); !managed) {
        return answerRefusal(ctx, managed.error());
    }
    exec::CheckedRun run = setquota(user, QuotaLimitsKiB{});
    if (!run.ok()) {
        logError("failed to remove quota", {{"error", run.error()}, {"username", user}});
        return answerError(ctx, 500, "failed to remove quota");
    }
    logInfo("disk quota removed", {{"username", user}});
    ctx.envelope(200, nullptr, nullptr, "Quota removed");
}

}  // namespace tamrel::runtimes
