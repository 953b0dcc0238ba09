/*
 * Stores a customer's own certificate pair and turns the site's vhost to it. The two file writes
 * and the vhost switch run as steps of one service change under the domain's lock, and the switch
 * opens its own nginx transaction inside it. An error from the switch therefore also fails the
 * outer change, which puts the earlier pair back. The change carries only an error, so the full
 * answer for the client travels beside it in a local variable.
 */
#include "certdns/certs/custom_certificate.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "certdns/certs/vhost_meta.hpp"
#include "core/customer/vhost_claim.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/webserver_change.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/text/ascii.hpp"
#include "core/tmpl/render_embedded.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::certdns {

namespace {

// The certificate file's text: the certificate, then the chain after one line feed unless the
// certificate text holds it already.
std::string fullChainText(const CustomSSLRequest& req) {
    // nginx expects the server's certificate first in the file and the intermediates after it. The
    // test compares bytes, so a chain pasted into both fields is not written twice, while one that
    // differs in its line ends is appended.
    if (req.ChainPEM.empty() || req.CertPEM.find(req.ChainPEM) != std::string::npos) {
        return req.CertPEM;
    }
    return req.CertPEM + "\n" + req.ChainPEM;
}

// Points the domain's site vhost at the pair, with its port-80 redirect, in one nginx
// transaction.
Outcome<> switchVhostToCustomPair(const Config& cfg, const tmpl::Template& httpsBlock,
                                  const std::string& domain, const std::string& certFile,
                                  const std::string& keyFile) {
    // Up to applyWebserverChange this function only reads, checks and renders, so a refusal before
    // that point leaves the vhost as it was.
    auto vhost = findNginxVhostForDomain(cfg, domain);
    if (!vhost) {
        return refuse(500, vhost.error().text(), "Nginx-Vhost nicht gefunden");
    }
    auto oldText = fs::readFile(*vhost);
    if (!oldText) {
        return refuse(500, oldText.error().text(), "Nginx-Vhost konnte nicht gelesen werden");
    }
    // The vhost is replaced as a whole, so the settings that must survive are taken from its old
    // text first. Anything parseVhostMeta does not return is lost unless the template writes it
    // itself.
    VhostMeta meta = parseVhostMeta(*oldText);
    // An empty user name serves as the sign of an unreadable vhost; the claim check and the log
    // directory below both depend on the name.
    if (meta.username.empty()) {
        return refuse(500, "could not parse vhost", "Nginx-Vhost konnte nicht geparst werden");
    }
    // The rewritten vhost serves the domain and its www name for the customer of the vhost
    // found.
    if (auto claimed = customer::checkVhostClaim(cfg, {.customer = meta.username,
                                                       .serverNames = {domain, "www." + domain},
                                                       .files = {*vhost}});
        !claimed) {
        return refuse(409, claimed.error().text(), "Domain wird bereits verwendet");
    }
    // The access rules go back in as they were parsed; without them the rewritten site would lose
    // its restrictions.
    auto block = httpsBlock.render(Json{{"Domain", domain},
                                        {"CertFile", certFile},
                                        {"KeyFile", keyFile},
                                        {"DocumentRoot", meta.documentRoot},
                                        {"Username", meta.username},
                                        {"LogDir", sitelogs::siteLogDir(meta.username)},
                                        {"PHPSocket", meta.phpSocket},
                                        {"AccessRules", meta.accessRules}});
    if (!block) {
        return refuse(500, block.error().text(), "HTTPS-Block konnte nicht generiert werden");
    }
    // The port-80 redirect for the domain and its www name goes before the HTTPS block.
    auto redirect =
        tmpl::renderEmbeddedTemplate("nginx_custom_ssl_redirect.tmpl", Json{{"Domain", domain}});
    if (!redirect) {
        return refuse(500, redirect.error().text(), "HTTPS-Block konnte nicht generiert werden");
    }
    const std::string newText = *redirect + *block;
    // Set inside the callback to tell the two failure messages apart: it stays false when the file
    // was written and a later step, such as the reload, failed.
    bool writeFailed = false;
    auto applied = nginx::applyWebserverChange(cfg, "install custom ssl", [&]() -> Result<void> {
        auto result = fs::writeFile(*vhost, newText, {.mode = 0644, .keepExisting = true});
        writeFailed = !result;
        return result;
    });
    if (!applied) {
        logError("custom SSL vhost change failed",
                 {{"domain", domain}, {"error", applied.error()}});
        return refuse(500, applied.error().text(),
                      writeFailed ? "Nginx-Vhost konnte nicht aktualisiert werden"
                                  : "Webserver-Reload fehlgeschlagen");
    }
    return {};
}

}  // namespace

Outcome<> installCustomCertificate(const Config& cfg, const tmpl::Template& httpsBlock,
                                   const CustomSSLRequest& req, const std::string& pairsDir) {
    // Lower-cased so that "Example.com" and "example.com" wait for the same lock, which is held
    // until this function returns.
    auto domainLock = domainLocks().lock(text::toLowerAscii(req.Domain));

    // No separator is added, so pairsDir must end in "/": "/pairs/" and "example.com" give
    // "/pairs/example.com".
    const std::string dir = pairsDir + req.Domain;
    const std::string certFile = dir + "/fullchain.pem";
    const std::string keyFile = dir + "/privkey.pem";
    std::error_code ec;
    // create_directories returns true only when it made the directory, so an existing one keeps
    // its mode. False can mean "already there" or an error, which is why ec is tested separately.
    if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 0700);
    if (ec) {
        return refuse(500, fmt::format("mkdir {}: {}", dir, ec.message()),
                      "Konnte Zertifikat-Verzeichnis nicht anlegen");
    }
    // The pair as it was goes back when a step after its capture fails: a vhost left as it was
    // must not name another pair than before.
    const ServiceRules plan{.service = "custom certificate", .files = {certFile, keyFile}};
    Refusal failed;  // the answer of the step that failed
    // The switch comes last because nginx loads both files once the vhost names them. The first
    // step that fails ends the callback and leaves its answer in `failed`.
    auto applied = applyServiceChange(
        plan, writing([&]() -> Result<void> {
            auto written =
                fs::writeFile(certFile, fullChainText(req), {.mode = 0644, .keepExisting = true});
            if (!written) {
                failed = {500, written.error().text(), "Konnte Zertifikat nicht schreiben"};
                return written;
            }
            written = fs::writeFile(keyFile, req.KeyPEM, {.mode = 0600, .keepExisting = true});
            if (!written) {
                failed = {500, written.error().text(), "Konnte Private Key nicht schreiben"};
                return written;
            }
            auto switched = switchVhostToCustomPair(cfg, httpsBlock, req.Domain, certFile, keyFile);
            if (!switched) {
                // Keeps the switch's own status and message, such as the 409, while the outer
                // change gets only the error text. That text is read from `failed`, as the refusal
                // has been moved there.
                failed = std::move(switched.error());
                return fail(failed.error);
            }
            return {};
        }));
    if (!applied) {
        // Capture comes before the callback, so `failed` is still empty and the answer must be
        // made here.
        if (applied.error().step == ServiceRefusal::Step::capture) {
            return refuse(500, applied.error().error.text(), "Konnte Zertifikat nicht schreiben");
        }
        return std::unexpected(std::move(failed));
    }
    logInfo("custom SSL certificate installed", {{"domain", req.Domain}, {"cert", certFile}});
    return {};
}

}  // namespace tamrel::certdns
