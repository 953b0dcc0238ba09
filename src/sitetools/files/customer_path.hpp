#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "runtimes/user_account.hpp"

namespace tamrel::sitetools {

inline constexpr std::string_view outsideCustomerDirectory = "path outside customer directory";

// A path of a request, confined to one customer's home.
struct CustomerPath {
    runtimes::UserAccount account;
    std::string home;      // clean(WEB_ROOT)/<user>
    std::string absolute;  // the cleaned path inside the home (the home itself for "")
    std::string relative;  // the same below the home, "" for the home itself
};

// The lexical half of the confinement: `path` (empty, ".", "/x", "a/../b" …) cleaned and taken
// below `home`. Returns the part below the home ("" for the home itself), or the error
// "path outside customer directory" (ErrorCode::invalidInput) when it climbs out.
Result<std::string> confineBelowHome(std::string_view path);

// The confinement rule of the file manager. The user must be a customer the agent manages
// (runtimes::requireManagedCustomer against `webRoot`): a malformed name fails with
// "invalid username", root, www-data, a name without an account or with a home elsewhere with
// the manager's refusal text. Then the path is confined as confineBelowHome says. Nothing is
// looked at on disk beyond the account: the operations open what they use beneath the home
// (core/fs openBeneath), which refuses a symbolic link on the way, so no link and no race leads
// them out of the home.
Result<CustomerPath> resolveCustomerPath(std::string_view webRoot, const std::string& user,
                                         std::string_view path);

}  // namespace tamrel::sitetools
