#pragma once

#include <string_view>

namespace tamrel::startup {

// The group of the subscriptions' master-FTP users, whom sshd confines to SFTP in their home.
inline constexpr const char* sftpGroup = "tamrel-sftp";

extern const std::string_view sshSFTPText;

// Creates the SFTP group when missing, then writes sshd's SFTP-only Match block once, when sshd's
// drop-in directory exists and the drop-in does not; "sshd -t" judges it (a refused drop-in is
// removed, and SSH is not reloaded) before SSH is reloaded.
void ensureSSHSFTPConfig();

// Gives every subscription directory under /var/www/subscriptions to root:root, as sshd's chroot
// demands, and adds its master-FTP user (sub<name>) to the SFTP group. Entries are examined
// without following links and changed through a no-follow handle: a link there is skipped and
// its target keeps its owner. Directories that belong to root:root already are left alone.
void ensureMasterFTPHomesRootOwned();

}  // namespace tamrel::startup
