/*
 * Checks the "username" of the application routes. Both public functions go through
 * checkedAppCustomer and differ in one argument, whether a missing account is refused or allowed,
 * and in what they hand back: the account or just the name.
 */
#include "runtimes/apps/app_customer.hpp"

#include <string>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::runtimes {

namespace {

// The checked name and what requireManagedCustomer says of it; answers a refusal itself.
std::optional<std::optional<host::UserAccount>> checkedAppCustomer(
    http::Context& ctx, std::string_view webRoot, customer::MissingAccount missing) {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::appUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "");
        return std::nullopt;
    }
    auto managed = customer::requireManagedCustomer(user, webRoot, missing);
    if (!managed) {
        customer::answerCustomerRefusal(ctx, managed.error());
        return std::nullopt;
    }
    // The outer optional says whether the check passed, the inner one whether an account was
    // found.
    return std::move(*managed);
}

}  // namespace

std::optional<host::UserAccount> appCustomer(http::Context& ctx, std::string_view webRoot) {
    auto checked = checkedAppCustomer(ctx, webRoot, customer::MissingAccount::refuse);
    if (!checked) return std::nullopt;
    // The second `*` relies on `refuse`: a missing account has ended as a refusal above, so the
    // inner optional holds a value.
    return std::move(**checked);
}

std::optional<std::string> appCustomerToRead(http::Context& ctx, std::string_view webRoot) {
    // Only the outer optional is tested, which is how a name without an account passes.
    if (!checkedAppCustomer(ctx, webRoot, customer::MissingAccount::allow)) return std::nullopt;
    return std::string(ctx.param("username"));
}

}  // namespace tamrel::runtimes
