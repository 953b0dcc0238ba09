#pragma once

namespace tamrel::mail {

// Makes this host a mail storage server: Dovecot authenticates mail users from
// dovecotUsersFile, takes mail from Postfix over LMTP into Maildirs under /var/vmail owned by
// vmail, files spam into Junk with a global Sieve script, enforces per-user quotas and answers
// Postfix's quota-status queries. Idempotent: the files the set-up owns are rewritten whole in
// the installed Dovecot's syntax, the package's files (dovecot.conf, 10-mail.conf, 10-auth.conf,
// 20-lmtp.conf) are edited line by line and written only when something changes, and an existing
// user file is never touched.
//
// The configuration changes run under the Dovecot configuration lock (core/txn) and are judged
// by "doveconf -n" before Dovecot is restarted: when it refuses them, every Dovecot file this run
// changed is put back and Dovecot keeps running on its previous configuration. Root never
// follows a link below /var/vmail, which vmail owns: the Sieve directory is made and handed over
// through handles, a link standing in its place is replaced, and the script is compiled as vmail.
// Nothing is reported; failures are logged and the run goes on where it can.
void configureMailStorage();

// When dovecot.conf has lost its "!include conf.d/" line and the package's copy
// "dovecot.conf.ucf-dist" has it, saves a non-empty old text as "dovecot.conf.tamrel-crippled"
// and puts the copy in place. True when it did.
bool restoreStockDovecotConfIfCrippled();

// On Dovecot 2.4 and later, writes the dovecot_config_version and dovecot_storage_version
// settings that dovecot.conf lacks. True when it wrote them; the caller restarts Dovecot.
bool ensureDovecotConfigVersion();

}  // namespace tamrel::mail
