#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::mailsvc::groupware {

// SOGo's configuration on this server: its PostgreSQL role, database and user table, and
// sogoConfPath(), proven by SOGo's own tool, a restart and a probe of its front page, and
// put back as it was when any of that fails.

// The whole chain: ensureSOGo, ensureSOGoDBPassword, ensureSOGoDatabase, applySOGoConfig.
Result<void> configureSOGo(std::stop_token stop);

// The role's password, made once (24 random bytes in hex, file mode 0600) and then reused.
Result<std::string> ensureSOGoDBPassword();

bool pgRoleExists(std::stop_token stop, std::string_view role);

// The role "sogo" with `password` (set again on an existing role), its database, and the user
// table sogo_users.
Result<void> ensureSOGoDatabase(std::stop_token stop, std::string_view password);

// The text of sogo.conf for the database password.
std::string sogoConfigContent(std::string_view password);

// Writes sogo.conf (0640 root:sogo), validates it as the sogo user, restarts SOGo and probes it;
// any failure restores sogoEtcDir() as it was (a failed probe also stops SOGo).
Result<void> applySOGoConfig(std::stop_token stop, std::string_view password);

// At most 10 tries of SOGo's front page, 1.5 s apart; the last try's error when none answers.
Result<void> probeSOGoHealth(std::stop_token stop);

}  // namespace tamrel::mailsvc::groupware
