/*
 * Answers the HTTP routes that set, remove and measure customers' slices. The routes for one
 * customer take the name from the path and have requireManagedCustomer refuse accounts the agent
 * does not manage, before any slice is touched. The work itself lies in EnsureCustomerSlice,
 * removeCustomerSlice and the metrics readers, whose results are turned into JSON here.
 */
#include "runtimes/slices/customer_slice_routes.hpp"

#include "core/customer/managed_customer.hpp"
#include "core/http/context.hpp"
#include "runtimes/error_answer.hpp"
#include "runtimes/slices/customer_slice.hpp"
#include "runtimes/slices/slice_answers.hpp"
#include "runtimes/slices/slice_metrics.hpp"
#include "runtimes/slices/slice_unit.hpp"

namespace tamrel::runtimes {

void ApplyCustomerSlice(http::Context& ctx, std::string_view webRoot) {
    auto limits = ctx.bindJson<SliceLimits>();
    if (!limits) return answerError(ctx, 400, limits.error().text());
    std::string user(ctx.param("user"));
    // A name that fails this test skips both checks; EnsureCustomerSlice then refuses it with
    // "invalid username", which is answered with 500.
    if (validSliceUserName(user)) {
        // A panel may set the limits before the account exists; the slice then waits for it.
        if (auto managed =
                customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
            !managed) {
            return answerRefusal(ctx, managed.error());
        }
        // EnsureCustomerSlice makes the same check, but its failures are answered with 500;
        // checking here first gives a limit out of range a 400.
        if (auto valid = validateSliceLimits(*limits); !valid) {
            return answerError(ctx, 400, valid.error().text());
        }
    }
    if (auto ok = EnsureCustomerSlice(user, *limits); !ok) {
        return answerError(ctx, 500, ok.error().text());
    }
    ctx.json(200, toJson(SliceDone{.user = user}));
}

void DeleteCustomerSlice(http::Context& ctx, std::string_view webRoot) {
    std::string user(ctx.param("user"));
    // removeCustomerSlice does not check the name it builds the unit path from, so a bad one must
    // be stopped here.
    if (!validSliceUserName(user)) return answerError(ctx, 400, "invalid username");
    if (auto managed =
            customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
        !managed) {
        return answerRefusal(ctx, managed.error());
    }
    // The removal reports no failure to its caller, so the answer is 200 even if the unit file
    // stayed.
    removeCustomerSlice(user);
    ctx.json(200, toJson(SliceDone{}));
}

void GetCustomerSliceMetrics(http::Context& ctx, std::string_view webRoot) {
    std::string user(ctx.param("user"));
    if (validSliceUserName(user)) {
        if (auto managed =
                customer::requireManagedCustomer(user, webRoot, customer::MissingAccount::allow);
            !managed) {
            return answerRefusal(ctx, managed.error());
        }
    }
    ctx.json(200, toJson(ReadSliceMetricsLive(user)));
}

void GetAllSliceMetrics(http::Context& ctx) {
    // Starting from an array makes the answer an empty list, and not null, when there are no
    // slices.
    Json data = Json::array();
    for (const SliceMetrics& m : ListAllSliceMetricsLive()) data.push_back(toJson(m));
    ctx.envelope(200, data, nullptr, "OK");
}

}  // namespace tamrel::runtimes
