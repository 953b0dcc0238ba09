/*
 * Lets the literal name "server" through without consulting the customer check, which decides on
 * every other name.
 */
#include "backup/backup_user.hpp"

#include "core/customer/refusal_answer.hpp"

namespace tamrel::backup {

bool admitBackupUser(http::Context& ctx, const std::string& username, std::string_view webRoot) {
    return username == "server" ||
           customer::admitManagedCustomer(ctx, username, webRoot, customer::MissingAccount::allow);
}

}  // namespace tamrel::backup
