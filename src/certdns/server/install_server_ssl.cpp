#include "certdns/server/install_server_ssl.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <fstream>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "certdns/certs/acme_webroot.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/certbot_email.hpp"
#include "certdns/certs/custom_pair.hpp"
#include "certdns/server/mail_ssl.hpp"
#include "certdns/server/panel_ssl.hpp"
#include "core/certchain/letsencrypt_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/routes/refusal.hpp"
#include "core/text/split.hpp"

namespace tamrel::certdns {

namespace {

struct ServerSSLRequest {
    std::string Service;
    std::string Hostname;
    std::string Mode;
    std::string CertPEM;
    std::string KeyPEM;
    std::string ChainPEM;
    std::string Email;
    static constexpr auto fields() {
        using R = ServerSSLRequest;
        return std::tuple{requiredField("service", &R::Service),
                          requiredField("hostname", &R::Hostname),
                          requiredField("mode", &R::Mode),
                          field("cert_pem", &R::CertPEM),
                          field("key_pem", &R::KeyPEM),
                          field("chain_pem", &R::ChainPEM),
                          field("email", &R::Email)};
    }
};

struct InstalledPair {
    std::string cert;
    std::string key;
};

// True when a TCP socket of this host listens on port 80 (IPv4 or IPv6): nginx serving the
// panel or mail-host vhost, which certbot's own listener could not bind beside.
bool port80Taken() {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            auto fields = text::splitFields(line);
            // "sl local_address rem_address st …": the port in hex after the colon, 0A is LISTEN.
            if (fields.size() > 3 && fields[1].ends_with(":0050") && fields[3] == "0A") {
                return true;
            }
        }
    }
    return false;
}

Outcome<InstalledPair> writeCustomPair(const ServerSSLRequest& req) {
    if (req.CertPEM.empty() || req.KeyPEM.empty()) {
        return refuse(400, "cert_pem and key_pem required", "Zertifikat und Key erforderlich");
    }
    // A pair that does not load breaks TLS of nginx, Postfix and Dovecot at once.
    if (auto refused = checkCustomPair(req.CertPEM, req.KeyPEM, req.ChainPEM)) {
        return refuse(400, std::string(refused->error), std::string(refused->message));
    }
    const std::string dir = fmt::format("{}/{}", host::serverCertsDir, req.Service);
    ::mkdir(host::serverCertsDir, 0755);
    ::mkdir(dir.c_str(), 0700);
    InstalledPair pair{dir + "/fullchain.pem", dir + "/privkey.pem"};
    const std::string certText =
        req.ChainPEM.empty() ? req.CertPEM : req.CertPEM + "\n" + req.ChainPEM;
    // The services may already use these two files: a new certificate beside the old key would
    // break their next reload, so a key that cannot be written takes the certificate back.
    const auto previousCert = fs::readFile(pair.cert);
    if (auto written = fs::writeFile(pair.cert, certText, {.mode = 0644}); !written) {
        return refuse(500, written.error().text(), "Zertifikat konnte nicht geschrieben werden");
    }
    if (auto written = fs::writeFile(pair.key, req.KeyPEM, {.mode = 0600}); !written) {
        if (previousCert) {
            (void)fs::writeFile(pair.cert, *previousCert, {.mode = 0644});
        } else {
            ::unlink(pair.cert.c_str());
        }
        return refuse(500, written.error().text(), "Key konnte nicht geschrieben werden");
    }
    return pair;
}

Outcome<InstalledPair> obtainLetsEncrypt(const ServerSSLRequest& req) {
    if (req.Email.empty()) {
        return refuse(400, "email required for Let's Encrypt",
                      "E-Mail für Let's Encrypt erforderlich");
    }
    std::vector<std::string> argv{"certbot", "certonly"};
    if (port80Taken()) {
        auto webroot = pickACMEWebroot();
        if (!webroot) {
            return refuse(500, webroot.error().text(),
                          "Let's Encrypt Zertifikat konnte nicht beantragt werden");
        }
        argv.insert(argv.end(), {"--webroot", "-w", *webroot});
    } else {
        argv.emplace_back("--standalone");
    }
    argv.insert(argv.end(), {"-d", req.Hostname, "--non-interactive", "--agree-tos", "--email",
                             req.Email, "--preferred-challenges", "http"});
    argv.insert(argv.end(), certbotPreferredChainArgs.begin(), certbotPreferredChainArgs.end());
    auto run = exec::runChecked(argv, {.capture = exec::Capture::combined});
    if (!run.ok()) {
        return refuse(500, fmt::format("certbot: {}: {}", run.failure->text(), run.said()),
                      "Let's Encrypt Zertifikat konnte nicht beantragt werden");
    }
    return InstalledPair{letsencrypt::lineageChain(req.Hostname),
                         letsencrypt::lineageKey(req.Hostname)};
}

// Gets the pair (written from the request, or from Let's Encrypt) and applies it to each service
// the request names, one server certificate at a time.
Outcome<Json> installServerCertificate(const Config& cfg, const ServerSSLRequest& req) {
    // One server certificate at a time: two requests writing the same pair files, or applying
    // their pairs to the same services, would leave one's certificate beside the other's key.
    static std::mutex installing;
    std::lock_guard serialized(installing);
    Outcome<InstalledPair> pair;
    if (req.Mode == "custom") {
        pair = writeCustomPair(req);
    } else {
        pair = obtainLetsEncrypt(req);
    }
    if (!pair) return std::unexpected(std::move(pair.error()));

    Json applied = Json::array();
    if (req.Service != "mail") {
        if (auto panel = applyPanelSSL(cfg, pair->cert, pair->key); !panel) {
            logError("panel SSL not applied", {{"error", panel.error()}});
            return refuse(500, panel.error().text(),
                          "SSL-Zertifikat konnte nicht für das Panel übernommen werden");
        }
        applied.push_back("panel");
    }
    if (req.Service != "panel") {
        if (auto mail = applyMailSSL(pair->cert, pair->key); !mail) {
            logError("mail SSL not applied", {{"error", mail.error()}});
            return refuse(500, mail.error().text(),
                          "SSL-Zertifikat konnte nicht für Mail übernommen werden");
        }
        applied.push_back("mail");
    }
    logInfo("server SSL installed",
            {{"service", req.Service}, {"hostname", req.Hostname}, {"mode", req.Mode}});
    return Json{{"cert_path", pair->cert}, {"key_path", pair->key}, {"applied", applied}};
}

}  // namespace

void InstallServerSSL(http::Context& ctx, const Config* cfg) {
    auto req = ctx.bindJson<ServerSSLRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request");
    if (req->Service != "panel" && req->Service != "mail" && req->Service != "both") {
        return ctx.envelope(400, nullptr, "invalid service",
                            "service must be panel, mail, or both");
    }
    if (!patterns::matches(patterns::domainNamePattern(), req->Hostname)) {
        return ctx.envelope(400, nullptr, "invalid hostname", "Ungültiger Hostname");
    }
    if (!isCertbotEmailSafe(req->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    if (req->Mode != "custom" && req->Mode != "letsencrypt") {
        return ctx.envelope(400, nullptr, "invalid mode",
                            "Modus muss 'letsencrypt' oder 'custom' sein");
    }
    auto installed = installServerCertificate(*cfg, *req);
    if (!installed) return answerRefusal(ctx, installed.error());
    ctx.envelope(200, std::move(*installed), nullptr, "SSL-Zertifikat installiert");
}

}  // namespace tamrel::certdns
