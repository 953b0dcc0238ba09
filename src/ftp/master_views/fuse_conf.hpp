#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/host/host_paths.hpp"

namespace tamrel::ftp {

// The master FTP views run bindfs as the site's user, and only with "user_allow_other" in FUSE's
// settings (host::fuseConfPath) may a user's FUSE mount let another account (the master account)
// in.

// `conf` with the line "user_allow_other": the distribution's commented-out line is turned on,
// or the line appended; unchanged when it is on already.
std::string withUserAllowOther(std::string_view conf);

// Writes FUSE's settings at `path` (mode 0644, an existing file keeps its mode and owner) only
// when the setting is missing; a missing file is made. Failures: "write <path>: <why>".
Result<void> ensureFuseUserAllowOther(const std::string& path = host::fuseConfPath);

}  // namespace tamrel::ftp
