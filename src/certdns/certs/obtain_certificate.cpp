/*
 * Gets a certificate for a domain and its aliases, or reuses the one in place. obtainCertificate
 * takes the domain's lock, builds the list of names and asks nginx only to take up the files when
 * the existing certificate covers them. Otherwise validationArgs prepares the proof of control,
 * and certbot runs inside one nginx change. A failure to validate or to run certbot ends in a
 * refusal, while nginx's own result is dropped.
 */
#include "certdns/certs/obtain_certificate.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "certdns/certs/cert_reader.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/dns_providers.hpp"
#include "core/certchain/cert_chain.hpp"
#include "core/exec/checked_run.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_change.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::certdns {

namespace {

constexpr std::string_view obtainFailedAnswer = "SSL-Zertifikat konnte nicht beantragt werden";

// nginx loads a certificate it already names when it reloads, after its test; a refused test or
// reload does not fail the request, whose certificate is in place either way.
const nginx::ReloadPolicy reloadAfterObtain{.by = nginx::Reload::command,
                                            .command = "nginx -s reload"};

// The certbot arguments that prove control of the names: the webroot, or the provider's plugin
// with the request's credentials.
Outcome<std::vector<std::string>> validationArgs(const ObtainSSLRequest& req,
                                                 const ObtainContext& context) {
    // An absent method counts as HTTP-01, which needs neither a plugin nor credentials.
    if (req.ValidationMethod.empty() || req.ValidationMethod == "http") {
        auto webroot = pickACMEWebroot(context.paths.webroot);
        if (!webroot) {
            logError("certbot obtain SSL failed",
                     {{"error", webroot.error()}, {"domain", req.Domain}});
            return refuse(500, webroot.error().text(), std::string(obtainFailedAnswer));
        }
        return std::vector<std::string>{"--webroot", "-w", *webroot};
    }
    const auto& providers = dnsProviders();
    auto provider = providers.find(req.ValidationMethod);
    if (provider == providers.end()) {
        return refuse(400, "unknown validation method: " + req.ValidationMethod,
                      "Unbekannte SSL-Validierungsmethode");
    }
    if (auto plugin = ensureCertbotDNSPlugin(provider->second, context.hetznerPipPin); !plugin) {
        return refuse(500, plugin.error().text(), "DNS-Plugin für certbot nicht verfügbar");
    }
    // The credentials are rendered before anything is written, so input the provider refuses
    // leaves no new file behind.
    auto creds = provider->second.renderCreds(req);
    if (!creds) return refuse(400, creds.error().text(), "DNS-Zugangsdaten ungültig");
    auto path = writeDNSCreds(req.Domain, *creds);
    if (!path) {
        return refuse(500, path.error().text(),
                      "DNS-Zugangsdaten konnten nicht gespeichert werden");
    }
    // certbot's arguments are built from the file's path, not from the credentials themselves.
    return provider->second.certbotArgs(*path);
}

}  // namespace

Outcome<ObtainedCertificate> obtainCertificate(const ObtainSSLRequest& req,
                                               const ObtainContext& context) {
    const std::vector<std::string> names = certificateNames(req);
    // Held until the function returns. A second request for the same domain waits here and can
    // then reuse the certificate the first one obtained. The key is lower-cased so that spellings
    // differing only in case share one lock.
    auto domainLock = domainLocks().lock(text::toLowerAscii(req.Domain));

    const std::string liveCert = fmt::format("{}{}/fullchain.pem", context.paths.live, req.Domain);
    // This test has to come after the lock and before validationArgs: a reused certificate needs
    // no plugin, no credentials file and no certbot run.
    if (certCoversAllValid(liveCert, names)) {
        logInfo("SSL obtain: reusing existing valid certificate (no certbot call)",
                {{"domain", req.Domain}, {"sans", fmt::format("{}", fmt::join(names, ","))}});
        (void)nginx::takeUp(reloadAfterObtain);
        return ObtainedCertificate{.reused = true};
    }

    auto validation = validationArgs(req, context);
    if (!validation) return std::unexpected(std::move(validation.error()));

    std::vector<std::string> argv{"certbot",     "certonly", "--non-interactive",
                                  "--agree-tos", "--email",  req.Email};
    argv.insert(argv.end(), validation->begin(), validation->end());
    for (const std::string& name : names) {
        argv.emplace_back("-d");
        argv.push_back(name);
    }
    // --expand lets certbot add names to an existing lineage without asking, which a
    // non-interactive run could not answer. --cert-name keeps the lineage under the domain's own
    // name, where liveCert and the later renew, revoke and delete look for it.
    argv.insert(argv.end(), {"--expand", "--cert-name", req.Domain});
    appendPreferredChain(argv);

    // certbot's run and nginx's take-up are one change of the web server's files: no other
    // change tests nginx while certbot replaces the lineage's files.
    std::optional<std::string> certbotError;
    (void)nginx::applyChange(
        {.label = "certificate obtain", .reload = reloadAfterObtain}, [&]() -> Result<ChangeMade> {
            auto run = exec::runChecked(argv, {.capture = exec::Capture::stderrOnly});
            if (!run.ok()) {
                // Kept outside the lambda because applyChange's result is discarded: this value is
                // what tells the code below that certbot itself failed, as opposed to nginx's test
                // or reload.
                certbotError = run.errorAs("certbot certonly failed").text();
                return fail(*certbotError);
            }
            logInfo("SSL certificate obtained", {{"domain", req.Domain}});
            // Only logged: the certificate has been issued by now, so the change still counts as
            // written.
            if (auto chain = verifyCertChain(liveCert); !chain) {
                logError("obtained certificate has incomplete chain",
                         {{"domain", req.Domain}, {"error", chain.error()}});
            }
            return ChangeMade::written;
        });
    if (certbotError) {
        logError("certbot obtain SSL failed", {{"error", *certbotError}, {"domain", req.Domain}});
        return refuse(500, *certbotError, std::string(obtainFailedAnswer));
    }
    return ObtainedCertificate{};
}

}  // namespace tamrel::certdns
