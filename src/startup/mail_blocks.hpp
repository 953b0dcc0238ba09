#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// Step 24 of the hardening run. When "/etc/rspamd/local.d" is a directory: the Rspamd settings
// and multimap are written where they differ, then an active Rspamd is reloaded when one was. A
// stopped Rspamd is left stopped.
void runRspamdBlock(const Config& cfg);

// Step 25 of the hardening run. When "/etc/dovecot/dovecot.conf" exists: on mail servers a
// crippled dovecot.conf is replaced by the package's copy and the mail storage set up again, the
// config version ensured, the mail SNI maps rebuilt when "/etc/postfix/sni" holds an entry, then
// Dovecot is restarted when its file changed or it is not active (only when its unit exists), and
// on mail servers with "/etc/dovecot/conf.d" the users' quota fields are migrated and the quota
// settings applied.
void runDovecotBlock(const Config& cfg);

}  // namespace tamrel::startup
