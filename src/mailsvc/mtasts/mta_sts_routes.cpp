#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "certdns/certs/acme_dir.hpp"
#include "certdns/certs/acme_webroot.hpp"
#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/certbot_email.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "mailsvc/mtasts/mta_sts.hpp"
#include "mailsvc/webmail/webmail_handlers.hpp"

namespace tamrel::mailsvc {

namespace {

struct mtaStsRequest {
    std::string Domain;
    std::string Email;  // the ACME account's address; empty: an account without one
    std::string Mode;
    std::vector<std::string> MX;
    std::int64_t MaxAge = 0;
    static constexpr auto fields() {
        using R = mtaStsRequest;
        return std::tuple{requiredField("domain", &R::Domain), field("email", &R::Email),
                          field("mode", &R::Mode), field("mx", &R::MX),
                          field("max_age", &R::MaxAge)};
    }
};

bool isMTASTSDomainName(std::string_view name) {
    return patterns::matches(patterns::domainNamePattern(), name);
}

std::vector<std::string> certbotMTASTSArgs(std::string_view domain, const std::string& webroot,
                                           const std::string& email) {
    std::vector<std::string> argv{"certbot",
                                  "certonly",
                                  "--webroot",
                                  "-w",
                                  webroot,
                                  "-d",
                                  mtasts::policyHost(domain),
                                  "--cert-name",
                                  mtasts::certName(domain)};
    const std::vector<std::string> tail = certdns::certbotExpandTail(email);
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

void answerMTASTSFailure(http::Context& ctx, std::string_view domain, const Error& error,
                         const char* message) {
    logError("mta-sts enable failed", {{"domain", domain}, {"error", error}});
    ctx.envelope(500, nullptr, error.text(), message);
}

}  // namespace

void SSLHandler::EnableMTASTS(http::Context& ctx) const {
    auto request = ctx.bindJson<mtaStsRequest>();
    if (!request) return ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
    if (!isMTASTSDomainName(request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    if (!certdns::isCertbotEmailSafe(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    if (request->MX.empty()) {
        return ctx.envelope(400, nullptr, "no mx", "Mindestens ein MX-Host erforderlich");
    }
    for (const std::string& entry : request->MX) {
        if (!isMTASTSDomainName(mtasts::policyMxHost(entry))) {
            return ctx.envelope(400, nullptr, "invalid mx: " + entry, "Ungültiger MX-Host");
        }
    }
    // One policy host per domain, whatever the capitals it is asked in.
    const std::string domain = text::toLowerAscii(request->Domain);
    auto domainLock = domainLocks().lock(domain);
    // Refused before anything is written or certbot runs: no certificate for a name a customer
    // serves, no vhost over a customer's file.
    if (auto claimed = mtasts::checkMTASTSClaim(*cfg, domain); !claimed) {
        return ctx.envelope(409, nullptr, claimed.error().text(), "Domain wird bereits verwendet");
    }

    if (auto made = certdns::ensureRootOnlyDir(mtasts::policyDir, 0755); !made) {
        return answerMTASTSFailure(ctx, domain, made.error(), "Policy-Verzeichnis fehlgeschlagen");
    }
    const std::string policy =
        mtasts::buildMTASTSPolicy(request->Mode, request->MX, request->MaxAge);
    if (auto written = fs::writeFile(mtasts::policyPath(domain), policy, {.mode = 0644});
        !written) {
        return answerMTASTSFailure(ctx, domain, written.error(),
                                   "Policy konnte nicht geschrieben werden");
    }
    // certbot writes the challenge files as root: only into a webroot no one else can replace.
    auto webroot = certdns::pickACMEWebroot();
    if (!webroot) {
        return answerMTASTSFailure(ctx, domain, webroot.error(),
                                   "Zertifikat für mta-sts konnte nicht ausgestellt werden");
    }
    if (auto http = mtasts::writeMTASTSVhost(*cfg, domain, mtasts::VhostStage::httpOnly); !http) {
        return answerMTASTSFailure(ctx, domain, http.error(), "HTTP-Vhost fehlgeschlagen");
    }
    auto run = exec::runChecked(certbotMTASTSArgs(domain, *webroot, request->Email),
                                {.capture = exec::Capture::stderrOnly});
    if (!run.ok()) {
        return answerMTASTSFailure(
            ctx, domain,
            Error(fmt::format("certbot mta-sts failed: {}: {}", run.failure->text(), run.said())),
            "Zertifikat für mta-sts konnte nicht ausgestellt werden");
    }
    if (auto https = mtasts::writeMTASTSVhost(*cfg, domain, mtasts::VhostStage::withHttps);
        !https) {
        return answerMTASTSFailure(ctx, domain, https.error(), "HTTPS-Vhost fehlgeschlagen");
    }
    const std::string host = mtasts::policyHost(domain);
    logInfo("mta-sts enabled", {{"domain", domain}, {"host", host}});
    ctx.envelope(200,
                 Json{{"host", host},
                      {"policy_url", fmt::format("https://{}/.well-known/mta-sts.txt", host)}},
                 nullptr, "MTA-STS aktiviert");
}

void SSLHandler::DisableMTASTS(http::Context& ctx) const {
    auto request = ctx.bindJson<mtaStsRequest>();
    if (!request || !isMTASTSDomainName(request->Domain)) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
    }
    const std::string domain = text::toLowerAscii(request->Domain);
    auto domainLock = domainLocks().lock(domain);
    if (auto claimed = mtasts::checkMTASTSClaim(*cfg, domain, false); !claimed) {
        return ctx.envelope(409, nullptr, claimed.error().text(), "Domain wird bereits verwendet");
    }
    if (auto removed = mtasts::removeMTASTS(*cfg, domain); !removed) {
        logError("mta-sts disable failed", {{"domain", domain}, {"error", removed.error()}});
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "MTA-STS konnte nicht deaktiviert werden");
    }
    logInfo("mta-sts disabled", {{"domain", domain}});
    ctx.envelope(200, nullptr, nullptr, "MTA-STS deaktiviert");
}

}  // namespace tamrel::mailsvc
