#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::host {

// A system account of the agent's own for a program that must not run as root (one that talks to
// servers a request names, or loads what customers wrote): created on first use without home or
// login shell. Failures: "useradd <name>: <why>: <stderr>", the lookup's error, or "account
// <name> must not be root" for an account of uid or gid 0.
Result<UserAccount> ensureSystemAccount(const std::string& name);

// The start of the argument vector that runs a program as `account`: its uid and gid, no
// supplementary groups, and no way back to more rights (setuid programs stay powerless).
std::vector<std::string> runAsAccount(const UserAccount& account);

}  // namespace tamrel::host
