#pragma once

#include <sys/types.h>

#include <string>

#include "core/error/error.hpp"

namespace tamrel::host {

// What the system's user database holds about one account.
struct UserAccount {
    std::string name{};
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home{};
};

// Looks `name` up in the user database. An unknown name fails with "unknown user <name>"
// (ErrorCode::notFound); a failed lookup with "getpwnam <name>: <reason>".
Result<UserAccount> lookupUserAccount(const std::string& name);

}  // namespace tamrel::host
