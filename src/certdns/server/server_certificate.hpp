#pragma once

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "certdns/certs/lineage_paths.hpp"
#include "certdns/server/mail_ssl.hpp"
#include "certdns/server/panel_ssl.hpp"
#include "core/config/config.hpp"
#include "core/host/host_paths.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::certdns {

// The body of POST /api/v1/ssl/install-server.
struct ServerSSLRequest {
    std::string Service;  // "panel", "mail" or "both"
    std::string Hostname;
    std::string Mode;  // "letsencrypt" or "custom"
    std::string CertPEM;
    std::string KeyPEM;
    std::string ChainPEM;
    std::string Email;
    static constexpr auto fields() {
        using R = ServerSSLRequest;
        return std::tuple{
            requiredField("service", &R::Service), requiredField("hostname", &R::Hostname).domain(),
            requiredField("mode", &R::Mode),       field("cert_pem", &R::CertPEM),
            field("key_pem", &R::KeyPEM),          field("chain_pem", &R::ChainPEM),
            field("email", &R::Email).email()};
    }
};

// Where the server certificate goes and how it reaches the services: the host's, unless a test
// gives others.
struct ServerCertHost {
    // A custom pair goes to "<pairsDir>/<service>/fullchain.pem" and "privkey.pem".
    std::string pairsDir = host::serverCertsDir;
    // certbot's lineages and the challenge webroot, for a pair from Let's Encrypt.
    LineagePaths lineages{};
    // The kernel's tables of TCP sockets, which tell whether something listens on port 80.
    std::vector<std::string> tcpTables{"/proc/net/tcp", "/proc/net/tcp6"};
    // Each puts the pair in front of its services inside their transactions.
    std::function<Result<void>(const Config&, const std::string&, const std::string&)> applyPanel =
        applyPanelSSL;
    std::function<Result<void>(const std::string&, const std::string&)> applyMail = applyMailSSL;
};

// The pair now in use and the services, "panel" then "mail", it was applied to.
struct InstalledServerCertificate {
    std::string certPath;
    std::string keyPath;
    std::vector<std::string> applied;
};

// One server certificate at a time, for a request with a checked service, host name, mode and
// e-mail address: gets the pair and applies it to the panel unless the service is "mail", then
// to the mail services unless it is "panel". A custom pair must be whole and sound (400
// otherwise) and is written with its chain after the certificate (the directory 0700 when new,
// the certificate 0644, the key 0600); a key that cannot be written puts the certificate that was
// there before back. Let's Encrypt needs the e-mail address (400) and runs certbot certonly for
// the host name, through the challenge webroot while port 80 is taken, else through certbot's own
// listener. Every other refusal is 500 with the failed step's message; the steps before it stay
// applied and the pair stays.
Outcome<InstalledServerCertificate> installServerCertificate(const Config& cfg,
                                                             const ServerSSLRequest& request,
                                                             const ServerCertHost& where = {});

}  // namespace tamrel::certdns
