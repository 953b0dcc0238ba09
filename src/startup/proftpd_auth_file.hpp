#pragma once

#include <string_view>

#include "startup/proftpd_follow_up.hpp"

namespace tamrel::startup {

inline constexpr const char* proftpdAuthPath = "/etc/proftpd/conf.d/02-tamrel-auth.conf";
// An earlier drop-in that set a second AuthOrder.
inline constexpr const char* proftpdLegacyAuthPath = "/etc/proftpd/conf.d/tamrel.conf";
inline constexpr const char* ftpGroupPath = "/etc/proftpd/ftpd.group";

extern const std::string_view proftpdAuthText;

// Makes ProFTPD authenticate the customers' virtual FTP users against the agent's user file:
// removes the legacy drop-in, creates the user and group files empty (0640) when missing and
// writes the auth drop-in when it differs. After any change ProFTPD's own test judges the result;
// a refused result puts the auth drop-in back as it was, an accepted one asks for a restart of an
// enabled or active ProFTPD. Does nothing on a host without ProFTPD's drop-in directory.
ProftpdFollowUp ensureProftpdAuthFile();

}  // namespace tamrel::startup
