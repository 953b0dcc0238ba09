#pragma once

#include <string>
#include <string_view>

#include "core/customer/subid.hpp"
#include "core/error/error.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "sites/accounts/account_lookup.hpp"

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
// "useradd <user>: <why>: <stderr>". `subIDs` are the files of the id ranges.
Result<void> createLinuxUser(const std::string& user, const std::string& home, bool ssh,
                             std::string_view webRoot, const runtimes::SubIDFiles& subIDs = {});

// Removes the customer's containers, kills its processes, deletes the account with its home and
// frees its id ranges. An account that does not exist counts as deleted. Failures: the refusal of
// requireManagedCustomer (nothing is done), "userdel -rf <user>: <why>: <stderr>" (the id ranges
// are then kept).
Result<void> deleteLinuxUser(const std::string& user, std::string_view webRoot);

// Owner and mode changes go through the no-follow helper (core/fs/owner_mode): nothing is
// resolved through a link below the trusted part of the path, so a customer's link never leads
// root to another file.

// Gives `path` and everything below it to owner:group; links inside are left as they are, and
// so is a logs directory of the earlier layout in the owner's home (it stays root's). Failure:
// "chown -R <owner:group> <path>: <why>".
Result<void> chownDir(const std::string& path, const std::string& owner, const std::string& group,
                      const AccountLookup& accounts = {});

// Sets the octal `mode` ("710") of the named path only. Failure: "chmod <mode> <path>: <why>".
Result<void> chmodDir(const std::string& path, const std::string& mode);

// The customer's site logs live in its directory of the root-owned log tree
// (sitelogs::ensureSiteLogDir), where the web servers, opening them as root, follow no link of
// the customer's; `logs` ("<home>/logs") becomes the link to it through which the customer reads
// them (an entry of the customer's own there stays, with a warning). `logsRoot` is the root of
// the log tree. Failure: "set up logs dir <path>: <why>".
Result<void> setCustomerLogsDir(const std::string& logs, const std::string& user,
                                const AccountLookup& accounts = {},
                                std::string_view logsRoot = sitelogs::siteLogsRoot);

}  // namespace tamrel::sites
