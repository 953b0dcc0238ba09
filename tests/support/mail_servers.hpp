#pragma once

#include <string>

namespace tamrel::test {

// Real Postfix and Dovecot on loopback, started through the sandbox's systemctl as their units
// run them: Postfix with its stock TLS settings (the snakeoil pair) on port 25, Dovecot with
// IMAP over TLS on port 993 and the snakeoil pair as its default certificate. Logs go to
// /var/log/postfix.log and /var/log/dovecot.log.
void startMailServers();

// The subject of the certificate presented to a client naming `serverName` through SNI, as
// "openssl x509 -subject" prints it ("subject=CN = mail.a.test"); empty when no handshake
// happened. Over SMTP with STARTTLS on port 25, and over IMAPS on port 993.
std::string smtpCertificateSubject(const std::string& serverName);
std::string imapsCertificateSubject(const std::string& serverName);

// Delivers `message` (header and body, lines ending with "\r\n") to `recipient` over the LMTP
// socket the mail storage set-up makes Dovecot listen on inside Postfix's chroot
// ("/var/spool/postfix/private/dovecot-lmtp"), as Postfix's lmtp client does. Returns the reply
// that ended the conversation: the one to the message ("250 …") or the first refusal.
std::string lmtpDeliver(const std::string& recipient, const std::string& message);

// Asks the quota-status service on "/var/spool/postfix/private/quota-status" Postfix's policy
// question for a message of `size` bytes to `recipient`, and returns its "action=…" answer.
std::string quotaStatusAction(const std::string& recipient, size_t size);

}  // namespace tamrel::test
