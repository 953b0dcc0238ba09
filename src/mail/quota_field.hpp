#pragma once

#include <cstdint>
#include <string>

#include "mail/mail_paths.hpp"

namespace tamrel::mail {

// The last field of a Dovecot user line, the mailbox's quota of `mib` MiB, in the syntax of the
// installed Dovecot (asked anew at every call): "userdb_quota_storage_size=<mib>M" from 2.4 on,
// also when the version cannot be told, and "userdb_quota_rule=*:storage=<mib>M" before.
std::string dovecotQuotaField(std::int64_t mib);

// The start-up rewrite after an upgrade to Dovecot 2.4 or later: every
// "userdb_quota_rule=*:storage=<digits>M" of the user file becomes
// "userdb_quota_storage_size=<digits>M"; other quota rules stay. The file is written back (aside,
// owner and mode kept) only when something changed; nothing happens on older versions or when
// the file cannot be read. Logs what it did; reloads nothing.
void migrateDovecotUserdbQuotaField(const std::string& usersFile = dovecotUsersFile);

}  // namespace tamrel::mail
