#pragma once

#include "core/host/dovecot_version.hpp"

namespace tamrel {
class HeldConfigChange;
}

namespace tamrel::mail {

// Per-user quotas and Postfix's quota check, on every start and in the storage set-up:
// quotaConf gets the quota settings of the installed Dovecot
// (storage_texts.hpp) when its text differs; "doveconf -n" must accept the result, else the file
// is removed again; then Dovecot is reloaded (or started) and Postfix's
// smtpd_recipient_restrictions gets "check_policy_service unix:private/quota-status" unless it
// mentions quota-status already. Nothing is reported; failures are logged, and a quota file
// that cannot be written or is refused leaves Postfix as it was.
void configureMailQuota();

// The Dovecot part of configureMailQuota for a caller that holds the Dovecot configuration, with
// the settings for `version`. True when Dovecot took them, so the Postfix part may follow.
bool configureDovecotQuota(const HeldConfigChange& held, host::DovecotVersion version);

// The Postfix part of configureMailQuota, under the Postfix configuration lock, and the closing
// log line.
void addQuotaStatusPolicy(host::DovecotVersion version);

}  // namespace tamrel::mail
