#include "staging/staging_customer.hpp"

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "staging/staging_checks.hpp"

namespace tamrel::staging {

bool acceptStagingCustomer(http::Context& ctx, const Config& cfg, const std::string& user,
                           std::string_view invalidError, std::string_view invalidMessage) {
    if (!stagingUsernameValid(user)) {
        ctx.envelope(400, nullptr, invalidError, invalidMessage);
        return false;
    }
    if (auto managed = customer::requireManagedCustomer(user, cfg.webRoot); !managed) {
        customer::answerCustomerRefusal(ctx, managed.error());
        return false;
    }
    return true;
}

}  // namespace tamrel::staging
