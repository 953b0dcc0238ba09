#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrel::mailsvc {

// The texts of the files the gateway set-up owns, each ending with a line feed.

// A file of rspamdLocalDir by its name there, with its text.
struct RspamdLocalFile {
    std::string_view name;
    std::string text;
};

// The module settings rewritten on every run, in the order they are written; settings.conf
// (rspamdSettingsText) goes after the first three, and rbl.conf, written only when missing, after
// fuzzy_check.conf.
const std::vector<RspamdLocalFile>& rspamdFilesBeforeSettings();
const std::vector<RspamdLocalFile>& rspamdFilesAfterSettings();
const std::vector<RspamdLocalFile>& rspamdFilesAfterRBL();

// settings.conf: mail from authenticated senders is never rejected, tagged or greylisted.
std::string_view rspamdSettingsText();

// Dovecot's LMTP socket for Postfix's delivery, and its SASL socket for Postfix's SMTP
// authentication; the SASL drop-in keeps an "auth_mechanisms = plain login" line of `oldAuthConf`
// above the listener.
std::string_view gatewayLmtpText();
std::string gatewayAuthText(std::string_view oldAuthConf);

// The first line of a lookup table the set-up creates, and of the gateway's proxy map.
inline constexpr std::string_view managedTableHeader = "# Managed by tamrel Sitedesk\n";
inline constexpr std::string_view proxyPassdbHeader =
    "# Managed by tamrel Sitedesk — proxy map entries\n";

// The submission service appended to a master.cf without one; it begins with an empty line.
std::string_view legacySubmissionBlock();

// The local resolver on 127.0.0.1 at `port`, and Rspamd's setting that makes it ask there. The
// short forms are the fixed 5353 ones written when PowerDNS takes port 53 afterwards.
std::string unboundDropInText(int port);
std::string rspamdResolverText(int port);
std::string_view unboundDropInText5353();
std::string_view rspamdResolverText5353();
// The systemd-resolved drop-in that frees port 53 for the local resolver.
std::string_view resolvedNoStubText();

}  // namespace tamrel::mailsvc
