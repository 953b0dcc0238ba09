/*
 * Turns the mail SNI requests into calls of installMailSNI, removeMailSNI and reconcileMailSNI,
 * and their results into envelopes. Each domain, from a body or a path, first passes normalDomain,
 * so the functions behind see one spelling per domain. The handlers keep no state between
 * requests.
 */
#include "mail/sni/mail_sni_handler.hpp"

#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "core/routes/refusal.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mail/sni/sni_install.hpp"
#include "mail/sni/sni_reconcile.hpp"
#include "mail/sni/sni_remove.hpp"

namespace tamrel::mail {

namespace {

struct MailSNIRequest {
    std::string Domain;
    std::string CertPEM;
    std::string KeyPEM;
    static constexpr auto fields() {
        using R = MailSNIRequest;
        return std::tuple{requiredField("domain", &R::Domain).domain(),
                          requiredField("cert_pem", &R::CertPEM),
                          requiredField("key_pem", &R::KeyPEM)};
    }
};

// The list is declared with field, not requiredField, unlike the members of MailSNIRequest.
struct ReconcileMailSNIRequest {
    std::vector<std::string> Domains;
    static constexpr auto fields() {
        return std::tuple{field("domains", &ReconcileMailSNIRequest::Domains)};
    }
};

// A domain as the routes take it: trimmed and lower-cased; empty when it is no domain name.
std::string normalDomain(std::string_view raw) {
    // Normalising comes before the pattern test: " Example.COM " is tested and returned as
    // "example.com". Callers must check for the empty string, which stands for a refused name.
    std::string domain = text::toLowerAscii(text::trimSpace(raw));
    if (!patterns::matches(patterns::domainNamePattern(), domain)) return {};
    return domain;
}

}  // namespace

void SSLHandler::SetMailSNI(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<MailSNIRequest>("");
    // No envelope is sent here; the 400 is left to bindJsonOr400.
    if (!req) return;
    const std::string domain = normalDomain(req->Domain);
    if (domain.empty()) {
        return ctx.envelope(400, nullptr, "invalid domain", "Ungültiger Domain-Name");
    }
    // answerRefusal forms the answer from the error itself, whereas DeleteMailSNI answers every
    // failed removal with 500.
    if (auto installed = installMailSNI(domain, req->CertPEM, req->KeyPEM); !installed) {
        return answerRefusal(ctx, installed.error());
    }
    ctx.envelope(200, nullptr, nullptr, "Mail-SNI-Zertifikat installiert");
}

void SSLHandler::DeleteMailSNI(http::Context& ctx) const {
    const std::string domain = normalDomain(ctx.param("domain"));
    if (domain.empty()) return ctx.envelope(400, nullptr, "invalid domain", "");
    if (auto removed = removeMailSNI(domain); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Mail-SNI-Zertifikat konnte nicht entfernt werden");
    }
    ctx.envelope(200, nullptr, nullptr, "Mail-SNI-Zertifikat entfernt");
}

void SSLHandler::ReconcileMailSNI(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ReconcileMailSNIRequest>("Invalid body");
    if (!req) return;
    std::set<std::string> wanted;
    for (const std::string& raw : req->Domains) {
        if (std::string domain = normalDomain(raw); !domain.empty()) wanted.insert(domain);
    }
    auto reconciled = reconcileMailSNI(wanted);
    if (!reconciled) return answerRefusal(ctx, reconciled.error());
    ctx.envelope(200, toJson(*reconciled), nullptr, "Mail-SNI reconciled");
}

}  // namespace tamrel::mail
