#pragma once

#include <string>

#include "core/routes/refusal.hpp"
#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

// Removes the views of subscription `subId` (a checked id), then its master account (only when
// it is the subscription's master account; a failed userdel is only logged) and its home, never
// entering another file system. Whatever is still mounted below the home then is someone's data,
// so account and home stay: refusal 500 naming the mounts, or naming why the mount table could
// not be read.
Outcome<> tearDownMasterFTPAccount(const std::string& subId, const MasterFTPPaths& paths = {});

}  // namespace tamrel::ftp
