/*
 * Resolves the path parameter "username" to a managed customer account. The name must match the
 * application pattern before the account is looked up, and each refusal is answered here, so a
 * caller that gets nullopt just returns.
 */
#include "runtimes/app_customer.hpp"

#include <string>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/customer_refusal_envelope.hpp"
#include "runtimes/managed_customer.hpp"

namespace tamrel::runtimes {

std::optional<UserAccount> appCustomer(http::Context& ctx, std::string_view webRoot) {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::appUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "");
        return std::nullopt;
    }
    auto managed = requireManagedCustomer(user, webRoot);
    if (!managed) {
        answerCustomerRefusal(ctx, managed.error());
        return std::nullopt;
    }
    return std::move(**managed);
}

}  // namespace tamrel::runtimes
