#pragma once

#include "core/dovecot/dovecot_paths.hpp"
#include "core/postfix/postfix_paths.hpp"

namespace tamrel::mail {

// The Dovecot and Postfix files of the mail storage set-up and its start-up repairs.

// Files of the Dovecot package, edited line by line.
inline constexpr const char* dovecotConf = dovecot::mainConf();
inline constexpr const char* dovecotConfDir = dovecot::confDir();
inline constexpr const char* dovecotMailConf = "/etc/dovecot/conf.d/10-mail.conf";
inline constexpr const char* dovecotAuthConf = "/etc/dovecot/conf.d/10-auth.conf";
inline constexpr const char* dovecotLmtpConf = "/etc/dovecot/conf.d/20-lmtp.conf";
// The package's own copy of the main file, and where a crippled main file is kept before that
// copy replaces it.
inline constexpr const char* stockDovecotConf = "/etc/dovecot/dovecot.conf.ucf-dist";
inline constexpr const char* crippledDovecotConf = "/etc/dovecot/dovecot.conf.tamrel-crippled";

// Files the set-up owns and rewrites whole.
inline constexpr const char* authIncludeFile = "/etc/dovecot/auth-tamrel.conf.ext";
inline constexpr const char* lmtpListenerConf = "/etc/dovecot/conf.d/15-tamrel-lmtp.conf";
inline constexpr const char* sieveConf = "/etc/dovecot/conf.d/90-sieve-tamrel.conf";
inline constexpr const char* quotaConf = "/etc/dovecot/conf.d/90-tamrel-quota.conf";
inline constexpr const char* sieveDir = "/var/vmail/sieve";
inline constexpr const char* spamToJunkScript = "/var/vmail/sieve/spam-to-junk.sieve";

// Files of earlier versions under their former names, removed by every run: the first group
// before the owned files are written, the second after the mail location and auth steps.
inline constexpr const char* legacyAuthInclude = "/etc/dovecot/auth-veltrax.conf.ext";
inline constexpr const char* legacyStorageFilesFirst[] = {
    legacyAuthInclude,
    "/etc/dovecot/conf.d/15-veltrax-lmtp.conf",
    "/etc/dovecot/conf.d/90-sieve-veltrax.conf",
};
inline constexpr const char* legacyStorageFilesSecond[] = {
    "/etc/dovecot/conf.d/99-veltrax-lmtp-storage.conf",
    "/etc/dovecot/conf.d/99-veltrax-mail.conf",
    "/etc/dovecot/conf.d/99-veltrax-auth-storage.conf",
};

inline constexpr const char* postfixMasterCf = postfix::masterCf();

}  // namespace tamrel::mail
