#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/sitelogs/site_log_paths.hpp"

namespace tamrel::sitelogs {

// The customer account a log directory is made for.
struct LogOwner {
    std::string user;
    uid_t uid = 0;
    gid_t gid = 0;  // the customer's primary group
};

// Opens siteLogsRoot, making it when it is missing and giving it the mode 0711. An entry there
// that is not a directory of root's, or that others may write, is refused: "<root> is not a
// directory that only root can change".
// `root` stands in for siteLogsRoot here and below where a test keeps the tree in a directory of
// its own.
Result<fs::UniqueFd> openSiteLogsRoot(std::string_view root = siteLogsRoot);

// Makes the customer's log directory root:<gid> 0750 (converging owner and mode of one that
// exists) and its PHP logs: the error log belongs to the customer (0640), since the pool's
// workers write it under the customer's account; the slow log to root and the customer's group
// (0640), since the master writes it as root. Nothing below the root is opened through a link.
// Returns the directory's handle. Failures: "<op> <path>: <why>".
Result<fs::UniqueFd> ensureSiteLogDir(const LogOwner& owner, std::string_view root = siteLogsRoot);

// Puts the link "logs" -> siteLogDir(user) into the customer's home `home`, where the customer
// reads its logs: an empty directory there is replaced by the link; a non-empty one, another
// link or anything else the customer put there is left alone (nothing opens logs through the
// home). Returns whether the link is in place. Failures: "<op> <path>: <why>".
Result<bool> ensureHomeLogsLink(const std::string& home, std::string_view user,
                                std::string_view root = siteLogsRoot);

// Removes the customer's log directory with everything in it (no link followed). A directory that
// is already gone counts as removed. Failure: "remove <path>: <why>".
Result<void> removeSiteLogDir(std::string_view user, std::string_view root = siteLogsRoot);

}  // namespace tamrel::sitelogs
