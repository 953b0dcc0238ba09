#pragma once

#include <string>
#include <string_view>

#include "core/dovecot/dovecot_paths.hpp"
#include "core/dovecot/dovecot_version.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// The Dovecot snippet that makes the server certificate Dovecot's default,
// dovecot::serverCertConf(). Dovecot reads conf.d in byte order and the last setting wins, so the
// snippet sorts after the distribution's 10-ssl.conf; its earlier names, which sorted before it
// and so never took effect, are removed when it is written.
inline constexpr const char* legacyDovecotSSLSnippets[] = {dovecot::olderServerCertConf(),
                                                           dovecot::formerNameServerCertConf()};

// The snippet's text in the syntax of `version`: "ssl = required", the certificate and key (read
// through "<" before 2.4, named directly from 2.4 on) and TLS 1.2 at least.
std::string dovecotSSLSnippetText(const std::string& certPath, const std::string& keyPath,
                                  dovecot::Version version);

// Makes the pair the certificate of Postfix (server and client side, TLS 1.2 at least) and of
// Dovecot. Postfix and Dovecot each change inside their configuration transaction: a failed
// check or reload puts main.cf, or the Dovecot snippets as they were, back and returns the error;
// a Postfix failure leaves Dovecot untouched.
Result<void> applyMailSSL(const std::string& certPath, const std::string& keyPath);

}  // namespace tamrel::certdns
