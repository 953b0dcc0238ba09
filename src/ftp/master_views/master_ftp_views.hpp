#pragma once

#include <string>

#include "core/error/error.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

std::string masterFTPUser(const std::string& subId);
// The home of subscription `subId`'s master account in `root`.
std::string masterFTPHome(const std::string& subId, const std::string& root = subscriptionsRoot);

// Whether a view may show `webRoot` as a site of `siteUser`: the user must be a managed customer
// and the cleaned web root must lie inside that customer's own home with no link on the way
// (bindfs, run by root, would otherwise show the link's target, even the whole host, as the
// master account's files). A web root that does not exist yet passes only with `mayBeMissing`.
// Returns the cleaned web root. Failures: the customer check's refusal, "<path> is not inside the
// home of <user>", the no-follow open's "open <path>: path leaves … or passes a symbolic link"
// or its system error ("Not a directory", "No such file or directory").
Result<std::string> checkViewSource(const std::string& webRoot, const std::string& siteUser,
                                    bool mayBeMissing);

// Gives the mount point of an unmounted view to the site's user (mode 0755): the view's bindfs
// runs as that user, and FUSE mounts a user's file system only on a directory the user owns. The
// master home above it is root's, so the user cannot move it; the change goes through `root`, the
// subscriptions' folder, without following a link. Failures: the user lookup's, or the no-follow
// change's "open …"/"chown …".
Result<void> giveMountPointToSiteUser(const std::string& mountPoint, const std::string& siteUser,
                                      const std::string& root = subscriptionsRoot);

// Whether a view unit's source can still be mounted: a directory reached without a link for a
// source below /var/www/customers, any existing path elsewhere.
bool viewSourceUsable(const std::string& source);

}  // namespace tamrel::ftp
