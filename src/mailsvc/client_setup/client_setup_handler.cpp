/*
 * Answers the client setup routes: each handler takes its values from the query, headers or body,
 * passes them to the document, profile or delivery functions and sends the result. The two XML
 * handlers answer 200 even when the request names no address, while the profile and welcome mail
 * handlers check the address first and answer 400 if it does not pass.
 */
#include "core/http/content_disposition.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"
#include "mail/mail_address.hpp"
#include "mailsvc/client_setup/autoconfig_documents.hpp"
#include "mailsvc/client_setup/mobileconfig.hpp"
#include "mailsvc/client_setup/welcome_mail.hpp"
#include "mailsvc/services/mail_services_handler.hpp"

namespace tamrel::mailsvc {

namespace {

constexpr std::string_view xmlContentType = "application/xml; charset=utf-8";
constexpr std::string_view profileContentType = "application/x-apple-aspen-config; charset=utf-8";

}  // namespace

void EmailHandler::AutoconfigXML(http::Context& ctx) const {
    const std::string domain =
        autoconfigDomain(ctx.query("emailaddress").value_or(""), ctx.header("Host"));
    ctx.text(200, xmlContentType, autoconfigXML(domain, mailAutoconfigHostname()));
}

void EmailHandler::AutodiscoverXML(http::Context& ctx) const {
    // Anyone may post here: the body is read up to the limit and no further. A read error is
    // ignored; whatever arrived is searched.
    std::string body;
    (void)ctx.readBody([&body](std::string_view piece) -> Result<void> {
        // Only what still fits is appended, so the size never passes the limit and the subtraction
        // cannot wrap: with 65000 bytes held, a piece of 1000 adds 536.
        body.append(piece.substr(0, autodiscoverBodyLimit - body.size()));
        // This failure is the signal to stop reading; its text goes nowhere, as the result is
        // discarded.
        if (body.size() >= autodiscoverBodyLimit) return fail("autodiscover body limit reached");
        return {};
    });
    ctx.text(200, xmlContentType,
             autodiscoverXML(autodiscoverAddress(body), mailAutoconfigHostname()));
}

void EmailHandler::MobileconfigProfile(http::Context& ctx) const {
    const std::string_view address = text::trimSpace(ctx.query("email").value_or(""));
    // The domain names the signing lineage's directory, so it must be a domain name.
    const std::string_view domain =
        validProfileAddress(address) ? address.substr(address.rfind('@') + 1) : "";
    if (domain.empty() || !patterns::matches(patterns::domainNamePattern(), domain)) {
        return ctx.text(400, "text/plain; charset=utf-8", "a valid ?email= is required");
    }
    // If signing fails the profile comes back unsigned, and it is sent in the same way.
    Mobileconfig profile = buildSignedMobileconfig(address);
    ctx.setHeader("Content-Disposition",
                  http::attachmentDisposition(std::string(domain) + ".mobileconfig"));
    ctx.text(200, profileContentType, std::move(profile.bytes));
}

void EmailHandler::DeliverWelcomeEmail(http::Context& ctx) const {
    auto req = ctx.bindJson<deliverWelcomeRequest>();
    // The order matters: Email may be read only once the request is known to have bound.
    if (!req || !mail::isValidEmail(req->Email)) {
        return ctx.envelope(400, nullptr, "invalid request", "Ungültige Anfrage");
    }
    if (auto delivered = injectWelcomeEmail(req->Email, req->Subject, req->TextBody, req->HTMLBody,
                                            req->FromName);
        !delivered) {
        logError("welcome email: delivery failed",
                 {{"email", req->Email}, {"error", delivered.error()}});
        return ctx.envelope(500, nullptr, delivered.error().text(), "welcome delivery failed");
    }
    logInfo("welcome email delivered", {{"email", req->Email}});
    ctx.envelope(200, Json{{"email", req->Email}}, nullptr, "OK");
}

}  // namespace tamrel::mailsvc
