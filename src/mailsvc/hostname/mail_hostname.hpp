#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/dovecot/dovecot_change.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/json/fields.hpp"
#include "core/postfix/postfix_change.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::mailsvc::hostname {

// The certificate pair Postfix and Dovecot present for a mail host name.
struct MailCertPair {
    std::string cert;
    std::string key;
};

// The host's certbot lineage when its chain file is there (or cannot be tested), else the
// distribution's snakeoil pair.
MailCertPair mailCertPairFor(const std::string& host);

// 10-ssl.conf with its certificate and key lines (trimmed lines that begin with
// "ssl_server_cert_file", "ssl_server_key_file", "ssl_cert" or "ssl_key") pointing at `pair`;
// every other line, commented ones included, stays.
std::string dovecotSSLConfFor(std::string_view conf, const MailCertPair& pair);

// The body of POST /api/v1/system/mail-hostname.
struct mailHostnameRequest {
    std::string Hostname;
    static constexpr auto fields() {
        return std::tuple{requiredField("hostname", &mailHostnameRequest::Hostname).domain()};
    }
};

// What the route answers: the host name configured.
struct MailHostnameAnswer {
    std::string Hostname;
    static constexpr auto fields() {
        return std::tuple{field("hostname", &MailHostnameAnswer::Hostname).domain()};
    }
};

// The files a change of the mail host name writes or removes, and what its Postfix and Dovecot
// changes capture.
struct MailHostnamePaths {
    std::string dovecotSSLConf = dovecot::sslConf();
    std::string legacyServerCertConf = dovecot::legacyServerCertConf();
    std::string serverCertConf = dovecot::serverCertConf();
    postfix::ChangePaths postfixConfig{};
    dovecot::ChangePaths dovecotConfig{};
};

// Sets Postfix's name and both services' certificate for a checked host name. Both configurations
// change under the Postfix and the Dovecot lock (Postfix first) and are checked together; when
// either checker refuses, main.cf and Dovecot's conf.d are put back before anything reloads, and
// the change refuses with 500 and the checker's error ("Postfix-Configuration ungültig" or
// "Dovecot-Configuration ungültig"). Reload failures are only logged.
Outcome<MailHostnameAnswer> configureMailHostname(const std::string& host,
                                                  const MailHostnamePaths& paths = {});

}  // namespace tamrel::mailsvc::hostname
