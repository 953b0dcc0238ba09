#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "certdns/certs/custom_pair.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "certdns/certs/vhost_meta.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/text/ascii.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/prior_file.hpp"

namespace tamrel::certdns {

namespace {

struct CustomSSLRequest {
    std::string Domain;
    std::string CertPEM;
    std::string KeyPEM;
    std::string ChainPEM;
    static constexpr auto fields() {
        using R = CustomSSLRequest;
        return std::tuple{requiredField("domain", &R::Domain),
                          requiredField("cert_pem", &R::CertPEM),
                          requiredField("key_pem", &R::KeyPEM), field("chain_pem", &R::ChainPEM)};
    }
};

// The certificate file's text: the certificate, then the chain after one line feed unless the
// certificate text holds it already.
std::string fullChainText(const CustomSSLRequest& req) {
    if (req.ChainPEM.empty() || req.CertPEM.find(req.ChainPEM) != std::string::npos) {
        return req.CertPEM;
    }
    return req.CertPEM + "\n" + req.ChainPEM;
}

std::string redirectBlock(std::string_view domain) {
    return fmt::format(
        "server {{\n    listen 80;\n    listen [::]:80;\n    server_name {0} www.{0};\n"
        "    return 301 https://$host$request_uri;\n}}\n",
        domain);
}

// Puts the pair as it was before this request back; failures are only logged.
void restorePair(const PriorFile& cert, const PriorFile& key) {
    for (const PriorFile* prior : {&cert, &key}) {
        if (auto restored = restorePriorFile(*prior); !restored) {
            logError("failed to put back custom certificate file",
                     {{"path", prior->path}, {"error", restored.error()}});
        }
    }
}

}  // namespace

void SSLHandler::InstallCustomSSL(http::Context& ctx) const {
    auto req = ctx.bindJson<CustomSSLRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!patterns::matches(patterns::domainNamePattern(), req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    if (req->CertPEM.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        return ctx.envelope(400, nullptr, "invalid cert_pem",
                            "cert_pem does not look like a PEM certificate");
    }
    if (req->KeyPEM.find("-----BEGIN") == std::string::npos) {
        return ctx.envelope(400, nullptr, "invalid key_pem",
                            "key_pem does not look like a PEM private key");
    }
    // A pair nginx cannot load would be found by every later rendering of the site's vhost.
    if (auto refused = checkCustomPair(req->CertPEM, req->KeyPEM, req->ChainPEM)) {
        return ctx.envelope(400, nullptr, refused->error, refused->message);
    }
    auto domainLock = domainLocks().lock(text::toLowerAscii(req->Domain));

    const std::string dir = "/etc/ssl/certs/custom/" + req->Domain;
    const std::string certFile = dir + "/fullchain.pem";
    const std::string keyFile = dir + "/privkey.pem";
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
    if (ec) {
        return ctx.envelope(500, nullptr, fmt::format("mkdir {}: {}", dir, ec.message()),
                            "Konnte Zertifikat-Verzeichnis nicht anlegen");
    }
    auto priorCert = capturePriorFile(certFile);
    auto priorKey = capturePriorFile(keyFile);
    if (!priorCert || !priorKey) {
        const Error& why = priorCert ? priorKey.error() : priorCert.error();
        return ctx.envelope(500, nullptr, why.text(), "Konnte Zertifikat nicht schreiben");
    }
    auto written =
        fs::writeFile(certFile, fullChainText(*req), {.mode = 0644, .keepExisting = true});
    if (!written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Konnte Zertifikat nicht schreiben");
    }
    written = fs::writeFile(keyFile, req->KeyPEM, {.mode = 0600, .keepExisting = true});
    if (!written) {
        restorePair(*priorCert, *priorKey);
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Konnte Private Key nicht schreiben");
    }

    auto vhost = findNginxVhostForDomain(*cfg, req->Domain);
    if (!vhost) {
        return ctx.envelope(500, nullptr, vhost.error().text(), "Nginx-Vhost nicht gefunden");
    }
    auto oldText = fs::readFile(*vhost);
    if (!oldText) {
        return ctx.envelope(500, nullptr, oldText.error().text(),
                            "Nginx-Vhost konnte nicht gelesen werden");
    }
    VhostMeta meta = parseVhostMeta(*oldText);
    if (meta.username.empty()) {
        return ctx.envelope(500, nullptr, "could not parse vhost",
                            "Nginx-Vhost konnte nicht geparst werden");
    }
    // The rewritten vhost serves the domain and its www name for the customer of the vhost found.
    if (auto claimed =
            customer::checkVhostClaim(*cfg, {.customer = meta.username,
                                             .serverNames = {req->Domain, "www." + req->Domain},
                                             .files = {*vhost}});
        !claimed) {
        restorePair(*priorCert, *priorKey);
        return ctx.envelope(409, nullptr, claimed.error().text(), "Domain wird bereits verwendet");
    }
    auto block = customSSLTemplate->render(Json{{"Domain", req->Domain},
                                                {"CertFile", certFile},
                                                {"KeyFile", keyFile},
                                                {"DocumentRoot", meta.documentRoot},
                                                {"Username", meta.username},
                                                {"LogDir", sitelogs::siteLogDir(meta.username)},
                                                {"PHPSocket", meta.phpSocket},
                                                {"AccessRules", meta.accessRules}});
    if (!block) {
        return ctx.envelope(500, nullptr, block.error().text(),
                            "HTTPS-Block konnte nicht generiert werden");
    }
    const std::string newText = redirectBlock(req->Domain) + *block;
    bool writeFailed = false;
    auto applied = applyNginxChange(*cfg, "install custom ssl", [&]() -> Result<void> {
        auto result = fs::writeFile(*vhost, newText, {.mode = 0644, .keepExisting = true});
        writeFailed = !result;
        return result;
    });
    if (!applied) {
        // The vhost is back as it was; the pair it would have named goes back too.
        restorePair(*priorCert, *priorKey);
        logError("custom SSL vhost change failed",
                 {{"domain", req->Domain}, {"error", applied.error()}});
        return ctx.envelope(500, nullptr, applied.error().text(),
                            writeFailed ? "Nginx-Vhost konnte nicht aktualisiert werden"
                                        : "Webserver-Reload fehlgeschlagen");
    }
    logInfo("custom SSL certificate installed", {{"domain", req->Domain}, {"cert", certFile}});
    ctx.envelope(200, Json{{"domain", req->Domain}}, nullptr,
                 "Custom SSL-Zertifikat erfolgreich installiert");
}

}  // namespace tamrel::certdns
