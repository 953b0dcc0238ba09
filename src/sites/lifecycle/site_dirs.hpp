#pragma once

#include <string>

#include "core/error/error.hpp"
#include "sites/accounts/account_lookup.hpp"

namespace tamrel::sites {

// Makes `path` (a cleaned path strictly inside `home`) and its missing parents with mode 0750,
// creating `home` first when it is missing. Below the home no symbolic link is followed, so a
// link the customer placed cannot lead the agent, as root, out of the customer's tree. Returns
// the topmost directory this call created, or "" when everything existed. Failure: "create
// directory <path>: <why>".
Result<std::string> makeDirsBeneath(const std::string& home, const std::string& path);

// Makes the customer's temporary directory "/tmp/<user>" (0750) unless it exists. /tmp is open
// to everyone, so an existing entry must be a real directory of root or of the customer, never a
// link or another user's directory, before the agent changes its owner and mode. Returns whether
// it was created. Failure: "create directory <path>: <why>".
Result<bool> makeCustomerTmpDir(const std::string& path, const std::string& user,
                                const AccountLookup& accounts = {});

}  // namespace tamrel::sites
