#pragma once

#include "core/config/agent_paths.hpp"
#include "core/dovecot/dovecot_paths.hpp"

namespace tamrel::mailsvc {

// The files of the mail gateway: the Rspamd settings, the resolver Rspamd asks, the Dovecot
// drop-ins for Postfix and the stored choice of mail access protocols.

inline constexpr const char* rspamdDir = "/etc/rspamd";
inline constexpr const char* rspamdLocalDir = "/etc/rspamd/local.d";
// Per-domain spam settings, one file a domain.
inline constexpr const char* rspamdSettingsDir = "/etc/rspamd/local.d/settings.d";
// The DKIM keys Rspamd signs with, "<domain>.<selector>.key".
inline constexpr const char* rspamdDkimDir = "/var/lib/rspamd/dkim";
// Makes the settings module read the per-domain rules of rspamdSettingsDir.
inline constexpr const char* rspamdSettingsIncludeDir = "/etc/rspamd/override.d";
inline constexpr const char* rspamdSettingsInclude = "/etc/rspamd/override.d/settings.conf";
inline constexpr const char* rspamdSettingsConf = "/etc/rspamd/local.d/settings.conf";
inline constexpr const char* rblConf = "/etc/rspamd/local.d/rbl.conf";
// The server-wide action thresholds and the greylisting switch.
inline constexpr const char* rspamdActionsConf = "/etc/rspamd/local.d/actions.conf";
inline constexpr const char* rspamdGreylistConf = "/etc/rspamd/local.d/greylist.conf";
// The rules that score the per-domain sender lists ("whitelist_<name>.map",
// "blacklist_<name>.map").
inline constexpr const char* rspamdMultimapConf = "/etc/rspamd/local.d/multimap.conf";
inline constexpr const char* rspamdOptionsInc = "/etc/rspamd/local.d/options.inc";
// Rspamd's local Lua file, which holds the closed distribution list rule.
inline constexpr const char* rspamdLocalLua = "/etc/rspamd/rspamd.local.lua";

inline constexpr const char* unboundDropInDir = "/etc/unbound/unbound.conf.d";
inline constexpr const char* unboundDropIn = "/etc/unbound/unbound.conf.d/tamrel.conf";
inline constexpr const char* legacyUnboundDropIn = "/etc/unbound/unbound.conf.d/veltrax.conf";
inline constexpr const char* resolvedDropInDir = "/etc/systemd/resolved.conf.d";
inline constexpr const char* resolvedNoStub = "/etc/systemd/resolved.conf.d/no-stub.conf";

inline constexpr const char* dovecotDir = dovecot::configDir();
inline constexpr const char* gatewayLmtpConf = "/etc/dovecot/conf.d/99-tamrel-lmtp.conf";
inline constexpr const char* gatewayAuthConf = "/etc/dovecot/conf.d/99-tamrel-auth.conf";
inline constexpr const char* legacyGatewayDropIns[] = {
    "/etc/dovecot/conf.d/99-veltrax-lmtp.conf",
    "/etc/dovecot/conf.d/99-veltrax-auth.conf",
};
inline constexpr const char* protocolsDropIn = "/etc/dovecot/conf.d/99-tamrel-protocols.conf";
// One file a protocol package ("protocols = $protocols imap"), included by dovecot.conf.
inline constexpr const char* dovecotProtocolFiles = "/usr/share/dovecot/protocols.d/*.protocol";

// The relay's SASL credentials, a hash map of one line, and its compiled table.
inline constexpr const char* saslPasswdMap = "/etc/postfix/sasl_passwd";
inline constexpr const char* saslPasswdDb = "/etc/postfix/sasl_passwd.db";

inline constexpr const char* tamrelConfigDir = agentpaths::configDir();
inline constexpr const char* mailServicesState = "/etc/tamrel/mail-services.state";

}  // namespace tamrel::mailsvc
