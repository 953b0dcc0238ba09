#pragma once

#include <string>
#include <string_view>

namespace tamrel::startup {

// The certificate and key a Dovecot TLS drop-in names: the value of "ssl_server_cert_file"
// (2.4), else of "ssl_cert" without its leading "<" (2.3); the first line that gives one wins.
// "" when none does.
std::string extractDovecotCertPath(std::string_view text);
std::string extractDovecotKeyPath(std::string_view text);

// Moves the TLS drop-in to its current name, 91-ssl-tamrel.conf, in the syntax of the installed
// Dovecot, with the text the server certificate route writes, as a Dovecot change (under its lock;
// the caller must not hold it). The files it changes are put back when "doveconf -n" refuses the
// result; Dovecot is then reloaded, whatever that gives, since a Dovecot stopped at this point of
// the start must not undo the migration.
void migrateDovecotSSLConfig();

}  // namespace tamrel::startup
