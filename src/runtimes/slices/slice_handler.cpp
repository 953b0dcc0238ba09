/*
 * Answers the requests that create, remove and query customer slices by unit name. Create hands
 * its limits to EnsureCustomerSlice, whereas Delete and Status work on the older-named unit
 * through the legacy slice functions. A valid user name is checked against the managed customers
 * before a unit is touched, and an account that does not exist yet is let through. The handler
 * changes no state of its own, so its methods are const.
 */
#include "runtimes/slices/slice_handler.hpp"

#include <cstdint>

#include "core/customer/managed_customer.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "runtimes/error_answer.hpp"
#include "runtimes/slices/customer_slice.hpp"
#include "runtimes/slices/legacy_slice.hpp"
#include "runtimes/slices/slice_answers.hpp"
#include "runtimes/slices/slice_unit.hpp"

namespace tamrel::runtimes {

namespace {

// The body of a create request. Only the user name is required; a number left out stays 0, which
// stands for the default or, for IO, for no limit line.
struct CreateSliceRequest {
    std::string username;
    std::int64_t cpuQuotaPercent = 0;
    std::int64_t memoryMaxMB = 0;
    std::int64_t ioReadBps = 0;
    std::int64_t ioWriteBps = 0;
    std::int64_t tasksMax = 0;

    static constexpr auto fields() {
        using R = CreateSliceRequest;
        return std::tuple{
            requiredField("username", &R::username),
            field("cpu_quota_percent", &R::cpuQuotaPercent),
            field("memory_max_mb", &R::memoryMaxMB),
            field("io_read_bps", &R::ioReadBps),
            field("io_write_bps", &R::ioWriteBps),
            field("tasks_max", &R::tasksMax),
        };
    }

    // Byte rates become whole MiB per second, the remainder dropped.
    SliceLimits limits() const {
        // The division rounds down: 1572864 bytes per second become 1 MiB per second, and a rate
        // below 1 MiB becomes 0, which means no IO line. The IOPS limits are not part of this
        // request and stay 0.
        return {.memoryMaxMB = memoryMaxMB,
                .cpuQuotaPct = cpuQuotaPercent,
                .tasksMax = tasksMax,
                .ioReadMBps = ioReadBps / bytesPerMiB,
                .ioWriteMBps = ioWriteBps / bytesPerMiB};
    }
};

}  // namespace

void SliceHandler::Create(http::Context& ctx) const {
    auto req = ctx.bindJson<CreateSliceRequest>();
    if (!req) return answerError(ctx, 400, req.error().text());
    SliceLimits limits = req->limits();
    if (validSliceUserName(req->username)) {
        // A panel may set the limits before the account exists; the slice then waits for it.
        if (auto managed = customer::requireManagedCustomer(req->username, webRoot,
                                                            customer::MissingAccount::allow);
            !managed) {
            return answerRefusal(ctx, managed.error());
        }
        // Checked here so that an oversized limit answers 400 as a mistake in the request; an
        // error from the apply step below answers 500.
        if (auto valid = validateSliceLimits(limits); !valid) {
            return answerError(ctx, 400, valid.error().text());
        }
    }
    if (auto ok = EnsureCustomerSlice(req->username, limits); !ok) {
        logError("slice create (tamrel) failed", {{"user", req->username}, {"error", ok.error()}});
        return answerError(ctx, 500, ok.error().text());
    }
    // Logs the numbers as requested, so a 0 here means that the default was asked for.
    logInfo("systemd slice created/updated (tamrel)",
            {{"user", req->username}, {"cpu", req->cpuQuotaPercent}, {"mem_mb", req->memoryMaxMB}});
    ctx.envelope(200, nullptr, nullptr, "Slice created");
}

void SliceHandler::Delete(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    // The name becomes part of a file path in the removal, so it has to pass this check first.
    if (!validSliceUserName(user)) return answerError(ctx, 400, "invalid username");
    if (auto managed =
            customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
        !managed) {
        return answerRefusal(ctx, managed.error());
    }
    // The caller gets a fixed text; the system's reason and the path are in the log entry that
    // removeLegacySlice writes. A unit file that was already gone counts as removed and answers
    // 200.
    if (!removeLegacySlice(user)) return answerError(ctx, 500, "remove slice failed");
    ctx.envelope(200, nullptr, nullptr, "Slice removed");
}

void SliceHandler::Status(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (!validSliceUserName(user)) return answerError(ctx, 400, "invalid username");
    if (auto managed =
            customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
        !managed) {
        return answerRefusal(ctx, managed.error());
    }
    // The request's stop token is passed on to the systemctl run.
    auto status = legacySliceStatus(user, ctx.stopToken());
    // Every failure of the run answers 404, including a systemd that does not respond.
    if (!status) return answerError(ctx, 404, "slice not found");
    ctx.envelope(200, toJson(LegacySliceState{.slice = legacySliceName(user), .status = *status}),
                 nullptr, "OK");
}

}  // namespace tamrel::runtimes
