#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrel::mailsvc {

// Makes this host a mail gateway: Postfix takes mail for the addresses of its lookup tables,
// passes it through the Rspamd milter and hands it to Dovecot over LMTP; customers submit with
// SMTP authentication through Dovecot on port 587; Rspamd gets its module settings and a local
// caching resolver (unbound on port 53, or 5353 while PowerDNS runs). `mailHostname`, when it is
// a usable host name with a domain part, becomes Postfix's myhostname, mydomain and HELO name.
// Idempotent: the owned files are rewritten, existing lookup tables, proxy map and RBL list are
// kept. The main.cf and master.cf changes hold the Postfix configuration lock and the Dovecot
// drop-ins the Dovecot one, so a failing configuration transaction beside it never puts them
// back. Nothing is reported: failures are logged and the run goes on.
void configureMailGateway(const std::string& mailHostname);

// The main.cf settings of the gateway as (key, value), in the order they are set; the host-name
// warnings are logged here.
std::vector<std::pair<std::string, std::string>> gatewayPostfixSettings(
    std::string_view mailHostname);

// Appends the submission service to master.cf when it has no active one (a "submission" line,
// not commented, with "inet"); with one, lets it and smtps accept authenticated clients from
// any address instead. An appended service waits for the caller's reload of Postfix.
void enablePostfixSubmission();

// Writes Rspamd's settings.conf, which keeps authenticated senders from being rejected, tagged or
// greylisted, unless it holds that text already; makes rspamdLocalDir first. Errors are ignored.
// True when it wrote the file.
bool writeRspamdSettings();

}  // namespace tamrel::mailsvc
