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

}  // namespace tamrel::test
