#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::mailsvc {

// Start-up steps that keep the webmail side of a mail server complete; each is idempotent and does
// nothing on a server without the component it serves.

// Dovecot's ManageSieve service wherever Roundcube or SOGo is configured, and Roundcube's filter
// plugin pointed at it, sharing the active script "sogo" with SOGo.
void ensureManageSieve();
// Moves each mailbox's active Sieve script, when it has another name, to "sogo" (once).
void migrateSieveScriptsToSOGo();
// Roundcube's password plugin with the driver that sends a change to the panel, whose address
// is PANEL_BASE_URL in the panel's settings (PANEL_CONFIG_PATH).
void ensureRoundcubePassword(const Config& cfg);
// Dovecot offers PLAIN and LOGIN.
void ensureDovecotAuthMechanisms();
// The SASL mechanism modules Postfix needs to authenticate at its relay host.
void ensureRelaySASLModules();

// The value of `key` in the panel's settings file at `path` (quotes removed from both ends); ""
// when unknown.
std::string readAPIEnvValue(const std::string& path, std::string_view key);
std::string apiEnvValueIn(std::string_view envText, std::string_view key);

// The panel address the password driver may send passwords to: an absolute https URL, or an
// http one on the loopback address, holding nothing that could end a PHP string or line.
bool isSafePanelBaseURL(std::string_view url);

// The script without the "sieve script:" line doveadm may put before it.
std::string_view sieveScriptBody(std::string_view got);

// 99-tamrel-auth.conf with the mechanisms line first and any older one dropped; nothing when the
// line is there already.
std::optional<std::string> authMechanismsConf(std::string_view current);

}  // namespace tamrel::mailsvc
