#pragma once

#include <string>
#include <string_view>

namespace tamrel::sites {

// Where Suspend keeps the site vhost at `vhostPath` while the suspended vhost stands in for it:
// the same path with ".suspended-backup" appended, beside it in the vhost directory.
std::string suspendedBackupPath(const std::string& vhostPath);

// True when `current` is a suspended vhost, told by the first line `rendered` (a suspended vhost
// just rendered) begins with; the certificate lines below it may differ between two Suspends.
bool isSuspendedVhost(std::string_view current, std::string_view rendered);

}  // namespace tamrel::sites
