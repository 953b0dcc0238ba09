#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "certdns/certs/certbot_chain.hpp"
#include "certdns/certs/certbot_email.hpp"
#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "core/txn/config_transaction.hpp"
#include "mailsvc/webmail/groupware_vhost.hpp"
#include "mailsvc/webmail/webmail_handlers.hpp"
#include "mailsvc/webmail/webmail_paths.hpp"

namespace tamrel::mailsvc {

namespace {

struct groupwareVhostRequest {
    std::string Domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &groupwareVhostRequest::Domain)};
    }
};

struct groupwareCertRequest {
    std::string Domain;
    std::string Email;  // the ACME account's address; empty: an account without one
    static constexpr auto fields() {
        using R = groupwareCertRequest;
        return std::tuple{requiredField("domain", &R::Domain), field("email", &R::Email)};
    }
};

// The domain as all three groupware routes take it: trimmed, in lower case, so the vhost a POST
// wrote is the one a DELETE removes.
std::string normalisedGroupwareDomain(std::string_view sent) {
    return text::toLowerAscii(text::trimSpace(sent));
}

bool isGroupwareDomain(std::string_view domain) {
    return patterns::matches(patterns::domainNamePattern(), domain);
}

void answerInvalidGroupwareDomain(http::Context& ctx) {
    ctx.envelope(400, nullptr, "invalid domain", "Ungültige Domain");
}

void answerGroupwareTaken(http::Context& ctx, const Error& error) {
    ctx.envelope(409, nullptr, error.text(), "Domain wird bereits verwendet");
}

std::vector<std::string> certbotGroupwareArgs(std::string_view host, const std::string& email) {
    std::vector<std::string> argv{"certbot",          "certonly", "--webroot",       "-w",
                                  groupwareWebroot(), "-d",       std::string(host), "--cert-name",
                                  std::string(host)};
    const std::vector<std::string> tail = certdns::certbotExpandTail(email);
    argv.insert(argv.end(), tail.begin(), tail.end());
    return argv;
}

}  // namespace

void SiteHandler::WriteGroupwareVhostHandler(http::Context& ctx) const {
    auto request = ctx.bindJson<groupwareVhostRequest>();
    if (!request) return answerInvalidGroupwareDomain(ctx);
    const std::string domain = normalisedGroupwareDomain(request->Domain);
    if (!isGroupwareDomain(domain)) return answerInvalidGroupwareDomain(ctx);
    if (auto claimed = checkGroupwareClaim(*cfg, domain, true); !claimed) {
        return answerGroupwareTaken(ctx, claimed.error());
    }
    if (auto written = writeGroupwareVhost(*cfg, domain); !written) {
        logError("groupware: vhost write failed", {{"domain", domain}, {"error", written.error()}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Vhost konnte nicht geschrieben werden");
    }
    ctx.envelope(200, Json{{"domain", domain}}, nullptr, "OK");
}

void SiteHandler::RemoveGroupwareVhost(http::Context& ctx) const {
    const std::string domain = normalisedGroupwareDomain(ctx.param("domain"));
    if (!isGroupwareDomain(domain)) return answerInvalidGroupwareDomain(ctx);
    if (auto claimed = checkGroupwareClaim(*cfg, domain, false); !claimed) {
        return answerGroupwareTaken(ctx, claimed.error());
    }
    if (auto removed = removeGroupwareVhost(*cfg, domain); !removed) {
        logError("groupware vhost remove failed (rolled back)",
                 {{"domain", domain}, {"error", removed.error()}});
        return ctx.envelope(500, nullptr, removed.error().text(), "Vhost-Entfernung abgebrochen");
    }
    ctx.envelope(200, Json{{"domain", domain}}, nullptr, "OK");
}

void SSLHandler::ObtainGroupwareCert(http::Context& ctx) const {
    auto request = ctx.bindJson<groupwareCertRequest>();
    if (!request) return ctx.envelope(400, nullptr, request.error().text(), "Ungültige Anfrage");
    const std::string domain = normalisedGroupwareDomain(request->Domain);
    if (!isGroupwareDomain(domain)) return answerInvalidGroupwareDomain(ctx);
    if (!certdns::isCertbotEmailSafe(request->Email)) {
        return ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
    }
    // Refused before anything is written or certbot runs: no certificate for a name a customer
    // serves, no vhost over a customer's file.
    if (auto claimed = checkGroupwareClaim(*cfg, domain, true); !claimed) {
        return answerGroupwareTaken(ctx, claimed.error());
    }
    if (auto catchall = applyNginxChange(*cfg, "groupware-http:" + domain,
                                         [] { return writeGroupwareHTTPCatchall(); });
        !catchall) {
        return ctx.envelope(500, nullptr, catchall.error().text(),
                            "HTTP-Vhost konnte nicht geschrieben werden");
    }
    const std::string host = groupwareHost(domain);
    auto run = exec::runChecked(certbotGroupwareArgs(host, request->Email),
                                {.capture = exec::Capture::stderrOnly});
    if (!run.ok()) {
        const std::string error =
            fmt::format("certbot groupware failed: {}: {}", run.failure->text(), run.said());
        logError("groupware cert obtain failed", {{"domain", domain}, {"error", error}});
        return ctx.envelope(500, nullptr, error, "Zertifikat konnte nicht ausgestellt werden");
    }
    if (auto written = writeGroupwareVhost(*cfg, domain); !written) {
        logError("groupware vhost write failed", {{"domain", domain}, {"error", written.error()}});
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Vhost konnte nicht geschrieben werden");
    }
    logInfo("groupware cert + vhost installed", {{"domain", domain}, {"host", host}});
    ctx.envelope(200, Json{{"domain", domain}, {"host", host}}, nullptr,
                 "Groupware-Host aktiviert");
}

}  // namespace tamrel::mailsvc
