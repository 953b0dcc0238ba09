#pragma once

#include <string>
#include <string_view>

#include "core/customer/managed_customer.hpp"
#include "core/error/error.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::sitetools {

inline constexpr std::string_view outsideCustomerDirectory = "path outside customer directory";

// A path of a request, confined to one customer's home.
struct CustomerPath {
    host::UserAccount account;
    std::string home;      // clean(WEB_ROOT)/<user>
    std::string absolute;  // the cleaned path inside the home (the home itself for "")
    std::string relative;  // the same below the home, "" for the home itself
};

// The lexical half of the confinement: `path` (empty, ".", "/x", "a/../b" …) cleaned and taken
// below `home`. Returns the part below the home ("" for the home itself), or the error
// "path outside customer directory" (ErrorCode::invalidInput) when it climbs out; a path holding
// a NUL, longer than 4095 bytes or with a name over 255 fails the same way with the broken rule.
Result<std::string> confineBelowHome(std::string_view path);

// The confinement rule of the file manager. The user must be a customer the agent manages
// (customer::requireManagedCustomer against `webRoot`): a malformed name fails with
// "invalid username", root, www-data, a name without an account or with a home elsewhere with
// the manager's refusal text. Then the path is confined as confineBelowHome says. Nothing is
// looked at on disk beyond the account: the operations open what they use beneath the home
// (core/fs openBeneath), which refuses a symbolic link on the way, so no link and no race leads
// them out of the home.
//
// The routes that only read pass `missing` allow: a name without an account then resolves to
// the home it would have, and `account` holds the name with noOwner as uid and gid, an owner of
// no file, so every file there counts as someone else's where that is checked (hard links).
Result<CustomerPath> resolveCustomerPath(
    std::string_view webRoot, const std::string& user, std::string_view path,
    customer::MissingAccount missing = customer::MissingAccount::refuse);

// The uid and gid of the account of a name that has none.
inline constexpr uid_t noOwner = static_cast<uid_t>(-1);

}  // namespace tamrel::sitetools
