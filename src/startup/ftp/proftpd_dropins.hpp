#pragma once

#include <string_view>

#include "startup/ftp/proftpd_follow_up.hpp"

namespace tamrel::startup {

extern const std::string_view proftpdChrootText;

// Whether ProFTPD's drop-in directory exists; a host without it has no ProFTPD to repair.
bool hasProftpdConfDir();
extern const std::string_view proftpdIdentText;

// Keeps every FTP user locked into its home, with the passive port range the firewall opens:
// writes the chroot drop-in when it differs from proftpdChrootText; a reload once written.
ProftpdFollowUp ensureProftpdChroot();

// Writes the generic greeting drop-in once, when ProFTPD's drop-in directory exists and the
// drop-in does not; a reload once written.
ProftpdFollowUp ensureFTPServerIdent();

}  // namespace tamrel::startup
