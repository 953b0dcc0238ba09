/*
 * Two gates that a staging request passes before it changes anything: one checks the customer's
 * name and account, the other takes the customer's lock without waiting. Both write their refusal
 * into the context themselves, so a caller that gets false or an empty optional has only to
 * return.
 */
#include "staging/staging_customer.hpp"

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "staging/home/staging_checks.hpp"

namespace tamrel::staging {

bool acceptStagingCustomer(http::Context& ctx, const Config& cfg, const std::string& user,
                           std::string_view invalidError, std::string_view invalidMessage) {
    if (!stagingUsernameValid(user)) {
        ctx.envelope(400, nullptr, invalidError, invalidMessage);
        return false;
    }
    // The pattern check above comes first, so the account lookup is reached only with a
    // well-formed name.
    if (auto managed = customer::requireManagedCustomer(user, cfg.webRoot); !managed) {
        customer::answerCustomerRefusal(ctx, managed.error());
        return false;
    }
    return true;
}

std::optional<KeyedLocks::Guard> lockStagingCustomer(http::Context& ctx, const std::string& user) {
    // An empty guard means the lock is held elsewhere; a caller keeps the returned guard alive for
    // as long as its work lasts.
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        ctx.envelope(409, nullptr, fmt::format("another request is changing customer {}", user),
                     "Für diesen Kunden läuft bereits eine andere Änderung");
    }
    return guard;
}

}  // namespace tamrel::staging
