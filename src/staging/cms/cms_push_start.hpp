#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "core/http/context.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/patterns/patterns.hpp"
#include "staging/cms/cms_push_request.hpp"
#include "staging/home/staging_checks.hpp"
#include "staging/staging_customer.hpp"

namespace tamrel::staging {

// A push-to-live request that passed the checks both CMS routes make before they read the two
// installations' databases.
template <class Request, class Site>
struct AcceptedCMSPush {
    Request request;
    Site live;
    KeyedLocks::Guard busy;  // the customer's staging lock, held until the push is answered
};

// Binds the body of a CMS push-to-live route and checks it in this order, answering the first
// refusal and returning nullopt: the staging path's text, the live installation
// (`locate(ctx, request)` gives it or answers itself), the customer's staging lock, the copy's
// place beside the live tree, and the two database names.
template <class Request, class Locate>
auto acceptCMSPush(http::Context& ctx, Locate&& locate) -> std::optional<AcceptedCMSPush<
    Request, typename std::invoke_result_t<Locate&, http::Context&, const Request&>::value_type>> {
    auto bound = ctx.bindJsonOr400<Request>();
    if (!bound) return std::nullopt;
    const Request& r = *bound;
    auto invalidStagingPath = [&] {
        ctx.envelope(400, nullptr, "invalid staging path", "Ungültiger Staging-Pfad");
        return std::nullopt;
    };
    if (!stagingPathValid(r.linuxUsername, r.stagingPath)) return invalidStagingPath();
    auto live = locate(ctx, r);
    if (!live) return std::nullopt;
    auto busy = lockStagingCustomer(ctx, live->user);
    if (!busy) return std::nullopt;
    if (!checkStagingLayout(live->user, r.stagingPath, live->dir)) return invalidStagingPath();
    if (!patterns::matches(patterns::dbNamePattern(), r.productionDB) ||
        !patterns::matches(patterns::dbNamePattern(), r.stagingDB)) {
        ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
        return std::nullopt;
    }
    return AcceptedCMSPush<Request, std::remove_cvref_t<decltype(*live)>>{
        std::move(*bound), std::move(*live), std::move(*busy)};
}

}  // namespace tamrel::staging
