/*
 * Expresses one rewrite of a customer's pool file as a ServiceRules plan and leaves its execution
 * to applyServiceChange.
 */
#include "runtimes/phpfpm/customer_pool_transaction.hpp"

#include "core/php/pool_transaction.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

std::expected<ChangeMade, ServiceRefusal> applyCustomerPoolChange(std::string_view user,
                                                                  std::string_view version,
                                                                  const std::string& pool,
                                                                  const ServiceChangeStep& change,
                                                                  const OrphanPoolPaths& orphans) {
    // The reload step captures `user`, `version` and `orphans` by reference, so the plan is valid
    // only during this call. The lock depends on the branch alone.
    const ServiceRules plan{
        .service = "php-fpm pool",
        .label = user,
        .lock = php::poolDirectoryLock(version),
        .files = {pool},
        .reloads = {stepOf([&] { return reloadCustomerFPM(user, version, orphans); })},
    };
    return applyServiceChange(plan, change);
}

}  // namespace tamrel::runtimes
