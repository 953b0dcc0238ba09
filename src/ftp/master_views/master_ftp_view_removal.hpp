#pragma once

#include <string>
#include <string_view>

#include "ftp/master_views/master_ftp_paths.hpp"

namespace tamrel::ftp {

// Removes one master FTP view: its unit (which unmounts it), then, when it was `mounted` and is
// mounted still, the mount itself (logging `unmountWarning` when that fails), then its mount
// point when empty. Nothing of the site is ever removed. Never fails; failures are logged.
void removeMasterFTPView(const std::string& mountPoint, bool mounted,
                         std::string_view unmountWarning, const MasterFTPPaths& paths);

}  // namespace tamrel::ftp
