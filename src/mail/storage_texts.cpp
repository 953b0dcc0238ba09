/*
 * Holds the configuration texts for Dovecot and the spam script as constants and hands them out by
 * version. Three of the texts exist in a 2.4 and a 2.3 form, chosen by the same uses24Syntax test,
 * while the LMTP sockets and the Sieve script need just one. The returned views point at string
 * literals, so they stay valid for the whole run of the program.
 */
#include "mail/storage_texts.hpp"

namespace tamrel::mail {

namespace {

// The variable filters split the login name: a mailbox "anna" in the domain "example.org" gets the
// home /var/vmail/example.org/anna.
constexpr std::string_view authInclude24 =
    "# tamrel Sitedesk — virtual mailbox authentication\n"
    "\n"
    "passdb tamrel {\n"
    "  driver = passwd-file\n"
    "  default_password_scheme = SHA512-CRYPT\n"
    "  passwd_file_path = /etc/dovecot/users\n"
    "}\n"
    "\n"
    "userdb tamrel {\n"
    "  driver = passwd-file\n"
    "  passwd_file_path = /etc/dovecot/users\n"
    "\n"
    "  fields {\n"
    "    uid = vmail\n"
    "    gid = vmail\n"
    "    home = /var/vmail/%{user | domain}/%{user | username}\n"
    "  }\n"
    "}\n";

// Here %d is the domain and %n the local part, giving the same homes as the 2.4 form. The scheme
// option has to stand before the file path in args.
constexpr std::string_view authInclude23 =
    "# tamrel Sitedesk — virtual mailbox authentication\n"
    "\n"
    "passdb {\n"
    "  driver = passwd-file\n"
    "  args = scheme=SHA512-CRYPT /etc/dovecot/users\n"
    "}\n"
    "\n"
    "userdb {\n"
    "  driver = passwd-file\n"
    "  args = /etc/dovecot/users\n"
    "  default_fields = uid=vmail gid=vmail home=/var/vmail/%d/%n\n"
    "}\n";

// Postfix connects to both sockets as user postfix, hence the owner. They lie below its queue
// directory, where a chrooted Postfix process can still reach them; a path changed here must
// change in Postfix's settings too.
constexpr std::string_view lmtpListener =
    "# tamrel Sitedesk — Dovecot LMTP delivery from Postfix + SASL auth socket\n"
    "\n"
    "service lmtp {\n"
    "  unix_listener /var/spool/postfix/private/dovecot-lmtp {\n"
    "    mode = 0600\n"
    "    user = postfix\n"
    "    group = postfix\n"
    "  }\n"
    "}\n"
    "\n"
    "service auth {\n"
    "  unix_listener /var/spool/postfix/private/auth {\n"
    "    mode = 0660\n"
    "    user = postfix\n"
    "    group = postfix\n"
    "  }\n"
    "}\n";

// In 2.4 mail_plugins is a set of named switches, so it does no harm that quota24 turns sieve on
// for LMTP as well.
constexpr std::string_view sieve24 =
    "# tamrel Sitedesk — Sieve: Spam -> Junk folder\n"
    "\n"
    "protocol lmtp {\n"
    "  mail_plugins {\n"
    "    sieve = yes\n"
    "  }\n"
    "}\n"
    "\n"
    "sieve_script spam-to-junk {\n"
    "  type = before\n"
    "  path = /var/vmail/sieve/spam-to-junk.sieve\n"
    "}\n";

// Dovecot 2.3 keeps one plugin list per protocol, and the quota file sets LMTP's (quota and
// sieve): a second "$mail_plugins sieve" here would load Sieve twice and make every doveconf and
// doveadm run warn.
constexpr std::string_view sieve23 =
    "# tamrel Sitedesk — Sieve: Spam -> Junk folder\n"
    "\n"
    "plugin {\n"
    "  sieve_before = /var/vmail/sieve/spam-to-junk.sieve\n"
    "}\n";

// The default comparator ignores case. "Yes, score=7" matches the first test, but the second needs
// the whole value to be "yes". The stop ends the script after filing, so mail with both headers is
// filed once, and :create needs the "mailbox" extension.
constexpr std::string_view spamToJunk =
    "require [\"fileinto\", \"mailbox\"];\n"
    "\n"
    "if header :contains \"X-Spam-Flag\" \"Yes\" {\n"
    "    fileinto :create \"Junk\";\n"
    "    stop;\n"
    "}\n"
    "\n"
    "if header :is \"X-Spam\" \"Yes\" {\n"
    "    fileinto :create \"Junk\";\n"
    "    stop;\n"
    "}\n";

// DUNNO lets Postfix go on to its next restriction, so unknown users are left to its own checks. A
// full mailbox gets a permanent 552 while the sender is still connected, instead of a later
// bounce.
constexpr std::string_view quota24 =
    "# tamrel Sitedesk — Dovecot quota + quota-status for Postfix\n"
    "\n"
    "mail_plugins {\n"
    "  quota = yes\n"
    "}\n"
    "\n"
    "protocol imap {\n"
    "  mail_plugins {\n"
    "    imap_quota = yes\n"
    "  }\n"
    "}\n"
    "\n"
    "protocol lmtp {\n"
    "  mail_plugins {\n"
    "    quota = yes\n"
    "    sieve = yes\n"
    "  }\n"
    "}\n"
    "\n"
    "quota User {\n"
    "  driver = maildir\n"
    "}\n"
    "\n"
    "quota_storage_grace = 10M\n"
    "quota_status_success = DUNNO\n"
    "quota_status_nouser = DUNNO\n"
    "quota_status_overquota = 552 5.2.2 Mailbox full\n"
    "\n"
    "service quota-status {\n"
    "  executable = quota-status -p postfix\n"
    "  unix_listener /var/spool/postfix/private/quota-status {\n"
    "    user = postfix\n"
    "    group = postfix\n"
    "    mode = 0660\n"
    "  }\n"
    "  client_limit = 1\n"
    "}\n";

// A storage rule of 0 means no limit unless the user has a limit of their own. The doubled percent
// sign is Dovecot's escape for a literal one: with a limit of 1000M, the grace of 10% lets a
// delivery reach 1100M.
constexpr std::string_view quota23 =
    "# tamrel Sitedesk — Dovecot quota plugin + quota-status for Postfix\n"
    "\n"
    "mail_plugins = $mail_plugins quota\n"
    "\n"
    "protocol imap {\n"
    "  mail_plugins = $mail_plugins imap_quota\n"
    "}\n"
    "\n"
    "protocol lmtp {\n"
    "  mail_plugins = $mail_plugins quota sieve\n"
    "}\n"
    "\n"
    "plugin {\n"
    "  quota = maildir:User quota\n"
    "  quota_rule = *:storage=0\n"
    "  quota_grace = 10%%\n"
    "  quota_status_success = DUNNO\n"
    "  quota_status_nouser = DUNNO\n"
    "  quota_status_overquota = 552 5.2.2 Mailbox full\n"
    "}\n"
    "\n"
    "service quota-status {\n"
    "  executable = quota-status -p postfix\n"
    "  unix_listener /var/spool/postfix/private/quota-status {\n"
    "    user = postfix\n"
    "    group = postfix\n"
    "    mode = 0660\n"
    "  }\n"
    "  client_limit = 1\n"
    "}\n";

}  // namespace

std::string_view authIncludeText(dovecot::Version version) {
    return dovecot::uses24Syntax(version) ? authInclude24 : authInclude23;
}

std::string_view lmtpListenerText() {
    return lmtpListener;
}

// Install this with the quota text of the same version: the 2.3 form names a script but loads no
// plugin itself.
std::string_view sieveConfText(dovecot::Version version) {
    return dovecot::uses24Syntax(version) ? sieve24 : sieve23;
}

std::string_view spamToJunkSieveText() {
    return spamToJunk;
}

std::string_view quotaConfText(dovecot::Version version) {
    return dovecot::uses24Syntax(version) ? quota24 : quota23;
}

}  // namespace tamrel::mail
