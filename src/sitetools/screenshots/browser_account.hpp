#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/host/system_account.hpp"
#include "core/host/user_account.hpp"

namespace tamrel::sitetools {

// The account the preview browser and the picture converter run as: a system account of their
// own, never root and never a customer (the leading underscore keeps the name outside the
// customer user-name pattern, so no site can ever be created under it). The pages the browser
// loads are written by customers; whatever they make the browser do, it does with this account's
// rights only.
inline constexpr const char* browserAccountName = "_tamrel-shot";

// The account (host::ensureSystemAccount, with its failures), created on first use as a system
// account without home or login shell.
Result<host::UserAccount> browserAccount();

// The start of the argument vector that runs a program as an account.
using host::runAsAccount;

// Whether the browser can set up its own sandbox as `account` on this host (unprivileged user,
// PID and network namespaces). Asked once per process; the host's settings do not change under a
// running agent.
bool browserSandboxUsable(const host::UserAccount& account);

}  // namespace tamrel::sitetools
