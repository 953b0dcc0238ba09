#pragma once

#include <string>
#include <string_view>

#include "core/json/json.hpp"

namespace tamrel::http {
class Context;
}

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

// What the route answers: status and whole body.
struct MailHostnameAnswer {
    int status = 200;
    Json body;
};

// Sets Postfix's name and both services' certificate for a checked host name. Both configurations
// change under the Postfix and the Dovecot lock (Postfix first) and are checked together; when
// either checker refuses, main.cf and Dovecot's conf.d are put back before anything reloads.
MailHostnameAnswer configureMailHostname(const std::string& host);

// The mail route of the system handler.
struct SystemHandler {
    // POST /api/v1/system/mail-hostname
    void ConfigureMailHostname(http::Context& ctx) const;
};

}  // namespace tamrel::mailsvc::hostname
