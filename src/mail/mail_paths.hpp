#pragma once

#include <string_view>

namespace tamrel::mail {

// The mail files: one entry per line, every line the agent writes ends with a line feed.
// Postfix reads the maps through the hash tables "postmap" builds beside them; Dovecot reads its
// user file itself at every look-up.

// "<address> <domain>/<local part>/": the mailboxes Postfix delivers to.
inline constexpr const char* virtualMailboxUsersFile = "/etc/postfix/virtual_mailbox_users";
// "<domain> OK": the mailbox domains, kept in step with virtualDomainsFile.
inline constexpr const char* virtualMailboxDomainsFile = "/etc/postfix/virtual_mailbox_domains";
// "<domain> OK": the list Postfix's virtual_mailbox_domains names.
inline constexpr const char* virtualDomainsFile = "/etc/postfix/virtual_domains";
// "<key> <value>": forwarders, catch-alls ("@<domain>") and the aliases of the gateway.
inline constexpr const char* virtualAliasesFile = "/etc/postfix/virtual_aliases";
// "<domain>    lmtp:inet:<host>:<port>": the storage server of each domain on a gateway.
inline constexpr const char* transportMapsFile = "/etc/postfix/transport_maps";
// "<address>:{plain}<word>:::::proxy=y host=<host> port=<port>": a gateway's Dovecot proxy map.
inline constexpr const char* dovecotProxyMapFile = "/etc/dovecot/proxy-passdb";
// Dovecot's passwd-file: "<address>:<hash>::::::<quota field>".
inline constexpr const char* dovecotUsersFile = "/etc/dovecot/users";

// "<list address> <allowed senders joined by ",">": the closed distribution lists Rspamd's rule
// enforces, in lower case, after the header line.
inline constexpr const char* restrictedListsMapDir = "/etc/rspamd";
inline constexpr const char* restrictedListsMap = "/etc/rspamd/tamrel_restricted_lists.map";
inline constexpr std::string_view restrictedListsMapHeader =
    "# Managed by tamrel Sitedesk — <list address> <allowed senders, comma-separated>";

// The base of all mailboxes: <domain>/<local part> is a mailbox home, its mail in "Maildir".
inline constexpr const char* vmailDir = "/var/vmail";
// The account that owns every mailbox and runs Dovecot's mail processes.
inline constexpr const char* vmailUser = "vmail";

}  // namespace tamrel::mail
