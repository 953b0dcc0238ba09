#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "mail/mailboxes/mailbox_answer.hpp"

namespace tamrel::mail {

// The routing tables of a mail gateway: which storage server takes a domain's mail (Postfix's
// transport map), which backend serves an address to mail clients (Dovecot's proxy map), which
// addresses exist and which forward (Postfix's mailbox and alias maps). Every value is checked by
// its pattern before the lock is taken, so no blank, colon or line break reaches a map line. Each
// add replaces: the key's lines, in any case, are removed and one line with the key in lower
// case is appended, under mailFileLock; the Postfix maps are rebuilt with postmap. remove takes
// the key's lines out and rebuilds the map; when either fails the file is put back, its map
// rebuilt, and the answer is 500 with the failure's text.

// An alias source: "@" and a domain name (a catch-all), an address, or a domain name.
bool validAliasSource(std::string_view source);

// "<domain>    lmtp:inet:<host>:<port>"; port 0 is 24.
MailboxAnswer addTransportMap(std::string_view domain, std::string_view host, int port);
MailboxAnswer removeTransportMap(std::string_view domain);
// "<address>:{plain}<word>:::::proxy=y host=<host> port=<port>" with the word of
// proxyPasswordWord; port 0 is 993.
MailboxAnswer addDovecotProxyMap(const Config& cfg, std::string_view email, std::string_view host,
                                 int port);
MailboxAnswer removeDovecotProxyMap(std::string_view email);
// "<address> <domain>/<local part>/".
MailboxAnswer addVirtualUser(std::string_view email);
MailboxAnswer removeVirtualUser(std::string_view email);
// "<source> <destination>".
MailboxAnswer addVirtualAlias(std::string_view source, std::string_view destination);
MailboxAnswer removeVirtualAlias(std::string_view source);
// "postfix reload" and Dovecot's reload, both tried; failures listed as "[<postfix: …> <dovecot:
// …>]".
MailboxAnswer reloadMailGateway();

}  // namespace tamrel::mail
