#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::customer {

// Whether an account that does not exist passes the check: creating a slice needs the account,
// while removing what is left of a deleted customer must still work once the account is gone.
enum class MissingAccount { refuse, allow };

// The agent acts only on the accounts it manages: a customer name (the shared customer user-name
// pattern) whose account lives in WEB_ROOT/<name> and is not one of the system's fixed accounts.
// root, www-data, postgres and the like pass the name pattern, so the home and the uid decide.
// Every route and operation that takes a user name checks it here before it deletes, chowns,
// kills or configures anything for that name. Failures:
//   "invalid username" (ErrorCode::invalidInput) for a name outside the pattern;
//   "user <name> does not exist" (ErrorCode::notFound) when the account is missing and `missing`
//   is refuse;
//   "user <name> is not a customer account managed by this agent (<why>)" otherwise.
// The result is the account, or nullopt for a missing account that `missing` allows.
Result<std::optional<host::UserAccount>> requireManagedCustomer(
    const std::string& user, std::string_view webRoot,
    MissingAccount missing = MissingAccount::refuse);

// The decision of requireManagedCustomer for an account already looked up (nullopt: missing).
Result<void> checkManagedCustomer(const std::string& user,
                                  const std::optional<host::UserAccount>& account,
                                  std::string_view webRoot, MissingAccount missing);

// The home a managed customer has: WEB_ROOT/<user>, trailing slashes of WEB_ROOT ignored.
std::string managedCustomerHome(std::string_view webRoot, std::string_view user);

}  // namespace tamrel::customer
