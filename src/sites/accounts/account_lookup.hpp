#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/host/group_id.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::sites {

// Where the owners of a customer's directories are looked up: the system's user and group
// databases. A test under the recording runner, where useradd makes no account, gives a table of
// its own.
struct AccountLookup {
    std::function<Result<host::UserAccount>(const std::string&)> user = host::lookupUserAccount;
    std::function<std::optional<gid_t>(const std::string&)> group = host::groupId;
};

}  // namespace tamrel::sites
