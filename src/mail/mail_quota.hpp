#pragma once

#include "core/dovecot/dovecot_version.hpp"

namespace tamrel::mail {

// Per-user quotas and Postfix's quota check, on every start and in the storage set-up:
// quotaConf gets the quota settings of the installed Dovecot
// (storage_texts.hpp) when its text differs; "doveconf -n" must accept the result, else the file
// is removed again; then Dovecot is reloaded (or started) and Postfix's
// smtpd_recipient_restrictions gets "check_policy_service unix:private/quota-status" unless it
// mentions quota-status already. Nothing is reported; failures are logged, and a quota file
// that cannot be written or is refused leaves Postfix as it was.
void configureMailQuota();

// The Dovecot part of configureMailQuota, with the settings for `version`, under Dovecot's lock
// unless `lockHeld`: the caller's own change of Dovecot's files holds it. True when Dovecot took
// them, so the Postfix part may follow.
bool configureDovecotQuota(dovecot::Version version, bool lockHeld);

// The Postfix part of configureMailQuota, under the Postfix configuration lock, and the closing
// log line.
void addQuotaStatusPolicy(dovecot::Version version);

}  // namespace tamrel::mail
