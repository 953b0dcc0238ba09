#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sites {

// The Linux account of a hosting customer and the ownership and modes of its directories. The
// programs run directly with an argument vector (no shell). `webRoot` is WEB_ROOT: the agent
// acts only on accounts it manages (requireManagedCustomer), so a system account such as root,
// www-data or postgres is refused before anything is created, killed or deleted for it.

// Makes the account (useradd -r, home `home` made, login shell /bin/bash with `ssh`, else
// /bin/false) and its subordinate id ranges. An account that exists already is success when the
// agent manages it: its home, shell and groups stay as they are, only its id ranges are ensured.
// `home` must be the managed home WEB_ROOT/<user>. Failures: the refusal of
// requireManagedCustomer, "home <home> of <user> must be <WEB_ROOT/user>",
// "useradd <user>: <why>: <stderr>".
Result<void> createLinuxUser(const std::string& user, const std::string& home, bool ssh,
                             std::string_view webRoot);

// Removes the customer's containers, kills its processes, deletes the account with its home and
// frees its id ranges. An account that does not exist counts as deleted. Failures: the refusal of
// requireManagedCustomer (nothing is done), "userdel -rf <user>: <why>: <stderr>" (the id ranges
// are then kept).
Result<void> deleteLinuxUser(const std::string& user, std::string_view webRoot);

// Owner and mode changes go through the no-follow helper (core/fs/owner_mode): nothing is
// resolved through a link below the trusted part of the path, so a customer's link never leads
// root to another file.

// Gives `path` and everything below it to owner:group; links inside are left as they are, and
// so is the owner's logs directory (it stays root's, see setCustomerLogsDir). Failure:
// "chown -R <owner:group> <path>: <why>".
Result<void> chownDir(const std::string& path, const std::string& owner, const std::string& group);

// Sets the octal `mode` ("710") of the named path only. Failure: "chmod <mode> <path>: <why>".
Result<void> chmodDir(const std::string& path, const std::string& mode);

// The customer's logs directory belongs to root with the customer's group, mode 0750: the
// customer reads its logs but cannot place the links the web servers, opening their logs as
// root, would follow. Links already inside are removed. Failure: "set up logs dir <logs>: <why>".
Result<void> setCustomerLogsDir(const std::string& logs, const std::string& user);

// Removes the symbolic links directly inside the logs directory open at `dirFd` (the handle
// stays the caller's): the web servers, which open their logs as root, would write wherever such
// a link points.
void removeLinksInLogsDir(int dirFd, const std::string& logs);

}  // namespace tamrel::sites
