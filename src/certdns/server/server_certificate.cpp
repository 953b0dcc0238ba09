#include "certdns/server/server_certificate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <expected>
#include <fstream>
#include <mutex>

#include <fmt/format.h>

#include "certdns/certs/acme_webroot.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/custom_pair.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/text/split.hpp"

namespace tamrel::certdns {

namespace {

struct InstalledPair {
    std::string cert;
    std::string key;
};

// True when a TCP socket of this host listens on port 80 (IPv4 or IPv6): nginx serving the
// panel or mail-host vhost, which certbot's own listener could not bind beside.
bool port80Taken(const std::vector<std::string>& tcpTables) {
    for (const std::string& table : tcpTables) {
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

Outcome<InstalledPair> writeCustomPair(const ServerSSLRequest& req, const std::string& pairsDir) {
    if (req.CertPEM.empty() || req.KeyPEM.empty()) {
        return refuse(400, "cert_pem and key_pem required", "Zertifikat und Key erforderlich");
    }
    // A pair that does not load breaks TLS of nginx, Postfix and Dovecot at once.
    if (auto refused = checkCustomPair(req.CertPEM, req.KeyPEM, req.ChainPEM)) {
        return refuse(400, std::string(refused->error), std::string(refused->message));
    }
    const std::string dir = fmt::format("{}/{}", pairsDir, req.Service);
    ::mkdir(pairsDir.c_str(), 0755);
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

Outcome<InstalledPair> obtainLetsEncrypt(const ServerSSLRequest& req, const ServerCertHost& where) {
    if (req.Email.empty()) {
        return refuse(400, "email required for Let's Encrypt",
                      "E-Mail für Let's Encrypt erforderlich");
    }
    std::vector<std::string> argv{"certbot", "certonly"};
    if (port80Taken(where.tcpTables)) {
        auto webroot = pickACMEWebroot(where.lineages.webroot);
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
    appendPreferredChain(argv);
    auto run = exec::runChecked(argv, {.capture = exec::Capture::combined});
    if (!run.ok()) {
        return refuse(500, run.errorAs("certbot").text(),
                      "Let's Encrypt Zertifikat konnte nicht beantragt werden");
    }
    const std::string lineage = where.lineages.live + req.Hostname;
    return InstalledPair{lineage + "/fullchain.pem", lineage + "/privkey.pem"};
}

}  // namespace

Outcome<InstalledServerCertificate> installServerCertificate(const Config& cfg,
                                                             const ServerSSLRequest& req,
                                                             const ServerCertHost& where) {
    // One server certificate at a time: two requests writing the same pair files, or applying
    // their pairs to the same services, would leave one's certificate beside the other's key.
    static std::mutex installing;
    std::lock_guard serialized(installing);
    auto pair =
        req.Mode == "custom" ? writeCustomPair(req, where.pairsDir) : obtainLetsEncrypt(req, where);
    if (!pair) return std::unexpected(std::move(pair.error()));

    InstalledServerCertificate installed{.certPath = pair->cert, .keyPath = pair->key};
    if (req.Service != "mail") {
        if (auto panel = where.applyPanel(cfg, pair->cert, pair->key); !panel) {
            logError("panel SSL not applied", {{"error", panel.error()}});
            return refuse(500, panel.error().text(),
                          "SSL-Zertifikat konnte nicht für das Panel übernommen werden");
        }
        installed.applied.emplace_back("panel");
    }
    if (req.Service != "panel") {
        if (auto mail = where.applyMail(pair->cert, pair->key); !mail) {
            logError("mail SSL not applied", {{"error", mail.error()}});
            return refuse(500, mail.error().text(),
                          "SSL-Zertifikat konnte nicht für Mail übernommen werden");
        }
        installed.applied.emplace_back("mail");
    }
    logInfo("server SSL installed",
            {{"service", req.Service}, {"hostname", req.Hostname}, {"mode", req.Mode}});
    return installed;
}

}  // namespace tamrel::certdns
