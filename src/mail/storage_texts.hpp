#pragma once

#include <string_view>

#include "core/dovecot/dovecot_version.hpp"

namespace tamrel::mail {

// The texts of the files the mail storage set-up owns (storage_paths.hpp), each ending with a
// line feed. Where Dovecot 2.4 changed the syntax, the text follows `version`
// (dovecot::uses24Syntax); both forms say the same: users and passwords from dovecotUsersFile,
// mail owned by vmail in /var/vmail/<domain>/<local part>, spam filed into Junk before each
// user's own Sieve script, and per-user quotas with the quota-status service for Postfix.

// Passdb and userdb over the user file; hashes without a scheme prefix count as SHA512-CRYPT.
std::string_view authIncludeText(dovecot::Version version);

// The LMTP delivery socket and the SASL socket inside Postfix's chroot (the same in both forms).
std::string_view lmtpListenerText();

// The global spam-to-Junk script run before the user's own, and with Dovecot 2.4 the Sieve
// plugin for LMTP (with 2.3 the quota file sets LMTP's one plugin list, Sieve included).
std::string_view sieveConfText(dovecot::Version version);

// The script itself: "X-Spam-Flag" containing "Yes", or "X-Spam" exactly "Yes", files into Junk.
std::string_view spamToJunkSieveText();

// The quota plugins, the quota root read from the user line's quota field, and the
// quota-status service on Postfix's socket.
std::string_view quotaConfText(dovecot::Version version);

}  // namespace tamrel::mail
