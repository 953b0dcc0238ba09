#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "certdns/certs/acme_webroot.hpp"
#include "certdns/certs/cert_reader.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/certbot_email.hpp"
#include "certdns/certs/dns_providers.hpp"
#include "certdns/certs/ssl_handler.hpp"
#include "core/certchain/cert_chain.hpp"
#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"

namespace tamrel::certdns {

namespace {

void reloadNginxUnchecked() {
    exec::runChecked({"nginx", "-s", "reload"}, {.capture = exec::Capture::none});
}

}  // namespace

void SSLHandler::ObtainSSL(http::Context& ctx) const {
    auto req = ctx.bindJson<ObtainSSLRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (!patterns::matches(patterns::domainNamePattern(), req->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Domain contains invalid characters");
    }
    if (!isCertbotEmailSafe(req->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Email contains invalid characters");
    }
    const std::vector<std::string> names = certificateNames(*req);
    auto domainLock = domainLocks().lock(text::toLowerAscii(req->Domain));

    const std::string liveCert = fmt::format("{}{}/fullchain.pem", letsEncryptLive, req->Domain);
    if (certCoversAllValid(liveCert, names)) {
        logInfo("SSL obtain: reusing existing valid certificate (no certbot call)",
                {{"domain", req->Domain}, {"sans", fmt::format("{}", fmt::join(names, ","))}});
        reloadNginxUnchecked();
        return ctx.envelope(200, Json{{"domain", req->Domain}, {"reused", true}}, nullptr,
                            "Bestehendes gültiges Zertifikat wiederverwendet");
    }

    std::vector<std::string> validation;
    if (req->ValidationMethod.empty() || req->ValidationMethod == "http") {
        auto webroot = pickACMEWebroot();
        if (!webroot) {
            logError("certbot obtain SSL failed",
                     {{"error", webroot.error()}, {"domain", req->Domain}});
            return ctx.envelope(500, nullptr, webroot.error().text(),
                                "SSL-Zertifikat konnte nicht beantragt werden");
        }
        validation = {"--webroot", "-w", *webroot};
    } else {
        const auto& providers = dnsProviders();
        auto provider = providers.find(req->ValidationMethod);
        if (provider == providers.end()) {
            return ctx.envelope(400, nullptr, "unknown validation method: " + req->ValidationMethod,
                                "Unbekannte SSL-Validierungsmethode");
        }
        if (auto plugin = ensureCertbotDNSPlugin(provider->second, hetznerPipPin); !plugin) {
            return ctx.envelope(500, nullptr, plugin.error().text(),
                                "DNS-Plugin für certbot nicht verfügbar");
        }
        auto creds = provider->second.renderCreds(*req);
        if (!creds) {
            return ctx.envelope(400, nullptr, creds.error().text(), "DNS-Zugangsdaten ungültig");
        }
        auto path = writeDNSCreds(req->Domain, *creds);
        if (!path) {
            return ctx.envelope(500, nullptr, path.error().text(),
                                "DNS-Zugangsdaten konnten nicht gespeichert werden");
        }
        validation = provider->second.certbotArgs(*path);
    }

    std::vector<std::string> argv{"certbot",     "certonly", "--non-interactive",
                                  "--agree-tos", "--email",  req->Email};
    argv.insert(argv.end(), validation.begin(), validation.end());
    for (const std::string& name : names) {
        argv.emplace_back("-d");
        argv.push_back(name);
    }
    argv.insert(argv.end(), {"--expand", "--cert-name", req->Domain});
    argv.insert(argv.end(), certbotPreferredChainArgs.begin(), certbotPreferredChainArgs.end());

    auto run = exec::runChecked(argv, {.capture = exec::Capture::stderrOnly});
    if (!run.ok()) {
        const std::string error =
            fmt::format("certbot certonly failed: {}: {}", run.failure->text(), run.said());
        logError("certbot obtain SSL failed", {{"error", error}, {"domain", req->Domain}});
        return ctx.envelope(500, nullptr, error, "SSL-Zertifikat konnte nicht beantragt werden");
    }
    logInfo("SSL certificate obtained", {{"domain", req->Domain}});
    if (auto chain = verifyCertChain(liveCert); !chain) {
        logError("obtained certificate has incomplete chain",
                 {{"domain", req->Domain}, {"error", chain.error()}});
    }
    reloadNginxUnchecked();
    ctx.envelope(200, Json{{"domain", req->Domain}}, nullptr,
                 "SSL certificate obtained successfully");
}

}  // namespace tamrel::certdns
