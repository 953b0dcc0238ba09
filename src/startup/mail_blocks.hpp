#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// Step 24 of the hardening run. When "/etc/rspamd/local.d" is a directory: the Rspamd settings
// and multimap are rewritten, then an active Rspamd is reloaded (on every start, as the rewrite
// does not tell whether anything changed). A stopped Rspamd is left stopped.
void runRspamdBlock(const Config& cfg);

// Step 25 of the hardening run. When "/etc/dovecot/dovecot.conf" exists: on mail servers a
// crippled dovecot.conf is healed, the config version ensured, the mail SNI maps rebuilt when
// "/etc/postfix/sni" holds an entry, then Dovecot is restarted when its file changed or it is not
// active (only when its unit exists), and on mail servers the quota settings are migrated.
void runDovecotBlock(const Config& cfg);

}  // namespace tamrel::startup
