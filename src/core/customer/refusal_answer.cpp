/*
 * Puts the managed-customer check in front of a route and writes the refusal into its HTTP
 * context. After false from admitManagedCustomer the answer is already given, so the caller only
 * has to return.
 */
#include "core/customer/refusal_answer.hpp"

#include "core/http/context.hpp"
#include "core/http/error_status.hpp"

namespace tamrel::customer {

void answerCustomerRefusal(http::Context& ctx, const Error& refusal) {
    // 403 is the fallback for a refusal whose error code sets no status, such as a wrong home or
    // uid.
    const int status = http::errorStatus(refusal, 403);
    const char* message = status == 400   ? "Invalid username"
                          : status == 404 ? "Unknown customer"
                                          : "Not a customer account managed by this agent";
    ctx.envelope(status, nullptr, refusal.text(), message);
}

}  // namespace tamrel::customer

namespace tamrel::customer {

bool admitManagedCustomer(http::Context& ctx, const std::string& user, std::string_view webRoot,
                          MissingAccount missing) {
    auto managed = requireManagedCustomer(user, webRoot, missing);
    if (managed) return true;
    answerCustomerRefusal(ctx, managed.error());
    return false;
}

}  // namespace tamrel::customer
