#pragma once

#include "core/config/config.hpp"

namespace tamrel::startup {

// Step 24 of the hardening run. When Rspamd is installed, its controller is limited to root
// (mailsvc::ensureRspamdControllerClosed). When Rspamd's local directory (mailsvc::rspamdLocalDir)
// is a directory: the Rspamd settings and multimap are written where they differ, then an active
// Rspamd is reloaded when one was. A stopped Rspamd is left stopped.
void runRspamdBlock(const Config& cfg);

// Step 25 of the hardening run. When dovecot.conf (mail::dovecotConf) exists: on mail servers a
// crippled dovecot.conf is replaced by the package's copy and the mail storage set up again, the
// config version ensured, the mail SNI maps rebuilt when Postfix's SNI directory
// (mail::postfixSniDir) holds an entry, then Dovecot is restarted when its file changed or it is
// not active (only when its unit exists), and on mail servers with Dovecot's drop-in directory
// (mail::dovecotConfDir) the users' quota fields are migrated and the quota settings applied.
void runDovecotBlock(const Config& cfg);

}  // namespace tamrel::startup
