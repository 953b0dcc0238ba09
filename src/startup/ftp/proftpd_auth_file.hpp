#pragma once

#include <string_view>

#include "startup/ftp/proftpd_follow_up.hpp"

namespace tamrel::startup {

extern const std::string_view proftpdAuthText;

// Makes ProFTPD authenticate the customers' virtual FTP users against the agent's user file:
// removes the legacy drop-in (proftpd::legacyAuthConf), creates the user and group files empty
// (0640) when missing and writes the auth drop-in when it differs. After any change ProFTPD's own
// test judges the result; a refused result puts the auth drop-in back as it was, an accepted one
// asks for a restart of an enabled or active ProFTPD. Does nothing on a host without ProFTPD's
// drop-in directory.
ProftpdFollowUp ensureProftpdAuthFile();

}  // namespace tamrel::startup
