/*
 * Answers the HTTP calls for the webmail engine and the webmail and mail-host vhosts, and binds
 * these and other handlers to their paths. The vhost handlers share one course: normalise the
 * name, check it as a domain, ask checkLinkedVhostClaim about the file and host, make the change,
 * then log and answer. Bad input ends in 400, a conflict in 409 and a failed change in 500. The
 * handlers hold nothing but a pointer to the configuration, so the lasting state is on disk.
 */
#include "mailsvc/webmail/webmail_routes.hpp"

#include <memory>
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "mailsvc/groupware/roundcube_purge.hpp"
#include "mailsvc/webmail/linked_vhost.hpp"
#include "mailsvc/webmail/mailhost_vhost.hpp"
#include "mailsvc/webmail/webmail_engine.hpp"
#include "mailsvc/webmail/webmail_handlers.hpp"
#include "mailsvc/webmail/webmail_vhost.hpp"

namespace tamrel::mailsvc {

namespace {

struct webmailVhostRequest {
    std::string Hostname;
    // Binding goes by this list, so a new member needs its own entry to be filled from the JSON
    // body.
    static constexpr auto fields() {
        return std::tuple{requiredField("hostname", &webmailVhostRequest::Hostname).domain()};
    }
};

struct setWebmailEngineRequest {
    std::string Engine;
    static constexpr auto fields() {
        // Bound without the required and domain rules of the host requests; SetWebmailEngine
        // compares the value itself.
        return std::tuple{field("engine", &setWebmailEngineRequest::Engine)};
    }
};

struct mailHostVhostRequest {
    std::string Hostname;
    std::string BaseDomain;
    static constexpr auto fields() {
        using R = mailHostVhostRequest;
        return std::tuple{requiredField("hostname", &R::Hostname).domain(),
                          requiredField("base_domain", &R::BaseDomain).domain()};
    }
};

// What the webmail engine route answers.
struct WebmailEngineAnswer {
    std::string engine;  // "sogo" or "roundcube"
    bool roundcubeInstalled = false;
    static constexpr auto fields() {
        using A = WebmailEngineAnswer;
        return std::tuple{field("engine", &A::engine),
                          field("roundcube_installed", &A::roundcubeInstalled)};
    }
};

// What the webmail and mail-host vhost routes answer for a vhost they wrote.
struct CreatedVhostAnswer {
    std::string hostname;
    bool ssl = false;
    static constexpr auto fields() {
        using A = CreatedVhostAnswer;
        return std::tuple{field("hostname", &A::hostname).domain(), field("ssl", &A::ssl)};
    }
};

// A host name as the webmail and mail-host routes take it: trimmed, in lower case.
std::string normalisedHost(std::string_view sent) {
    // " Mail.Example.ORG " becomes "mail.example.org", so different spellings of a host lead to
    // the same vhost file name.
    return text::toLowerAscii(text::trimSpace(sent));
}

bool isDomainName(std::string_view name) {
    return patterns::matches(patterns::domainNamePattern(), name);
}

void answerInvalidHostname(http::Context& ctx) {
    // The third argument is the English error, the fourth the German message; successful answers
    // pass nullptr as the error.
    ctx.envelope(400, nullptr, "invalid hostname", "Ungültiger Hostname");
}

void answerHostTaken(http::Context& ctx, const Error& error) {
    ctx.envelope(409, nullptr, error.text(), "Hostname wird bereits verwendet");
}

}  // namespace

void SiteHandler::GetWebmailEngine(http::Context& ctx) const {
    // The two values are found separately and can differ: a marker that reads "roundcube" gives
    // that engine even while roundcube_installed is false.
    const WebmailEngineAnswer answer{.engine = webmailEngineIsSOGo() ? "sogo" : "roundcube",
                                     .roundcubeInstalled = roundcubeInstalled()};
    ctx.envelope(200, toJson(answer), nullptr, "OK");
}

void SiteHandler::SetWebmailEngine(http::Context& ctx) const {
    // Unlike the vhost routes, this one uses plain bindJson and so sends its own 400.
    auto request = ctx.bindJson<setWebmailEngineRequest>();
    if (!request) return ctx.envelope(400, nullptr, "invalid request", "Ungültige Anfrage");
    // "SOGo " is accepted as "sogo"; the trimmed lower-case form is also what the marker and the
    // answer get.
    const std::string engine = text::toLowerAscii(text::trimSpace(request->Engine));
    if (engine != "sogo" && engine != "roundcube") {
        return ctx.envelope(400, nullptr, "invalid engine", "Ungültige Engine");
    }
    // Without Roundcube every webmail vhost would point at a missing /usr/share/roundcube.
    if (engine == "roundcube" && !roundcubeInstalled()) {
        // Refused before the marker is written, so the engine in use stays as it was.
        return ctx.envelope(409, nullptr, "roundcube not installed",
                            "Roundcube ist nicht installiert");
    }
    // The marker is written before the vhosts are rendered, because webmailEngineIsSOGo reads it
    // from disk: a rendering that asks from here on sees the new engine. If the write fails, no
    // vhost has been touched.
    if (auto written = writeWebmailEngine(engine); !written) {
        return ctx.envelope(500, nullptr, written.error().text(),
                            "Marker konnte nicht geschrieben werden");
    }
    // Both kinds of vhost are rendered again, since a switch that reached only one would leave the
    // other on the old engine. The 200 below stands for the stored marker and says nothing about
    // how the renderings went.
    rerenderWebmailVhosts(*cfg);
    rerenderMailHostVhosts(*cfg);
    ctx.envelope(200, Json{{"engine", engine}}, nullptr, "OK");
}

void SiteHandler::RemoveRoundcube(http::Context& ctx) const {
    // A missing marker counts as Roundcube while Roundcube is installed, so the switch to SOGo has
    // to be made explicitly before a purge gets past this check.
    if (!webmailEngineIsSOGo()) {
        return ctx.envelope(
            409, nullptr, "engine not sogo",
            "Webmail-Engine erst auf SOGo umstellen, bevor Roundcube entfernt wird");
    }
    // A false result is answered as a conflict and not as a server error: the message asks for the
    // panel package to be updated first, after which the call can be repeated.
    if (!groupware::purgeRoundcube(ctx.stopToken())) {
        return ctx.envelope(
            409, nullptr, "purge blocked",
            "Roundcube kann nicht entfernt werden, solange das Panel-Paket noch von "
            "roundcube abhängt (Panel zuerst aktualisieren)");
    }
    ctx.envelope(200, Json{{"roundcube", "removed"}}, nullptr, "OK");
}

void SiteHandler::CreateWebmailVhost(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<webmailVhostRequest>("Ungültige Anfrage");
    if (!request) return;
    const std::string host = normalisedHost(request->Hostname);
    // Checked after normalising, so surrounding blanks and capitals alone do not get a name
    // refused.
    if (!isDomainName(host)) return answerInvalidHostname(ctx);
    // The last argument is true in the creating handlers and false in the removing ones. The check
    // comes before the change, so a host that is already taken gets its 409 with nothing written.
    if (auto claimed = checkLinkedVhostClaim(*cfg, webmailVhostFileName(host), host, true);
        !claimed) {
        return answerHostTaken(ctx, claimed.error());
    }
    auto created = createWebmailVhost(*cfg, host);
    if (!created) {
        // The failure is logged with its host, as the answer carries only the error's text and a
        // general message.
        logError("webmail vhost create failed (rolled back)",
                 {{"host", host}, {"error", created.error()}});
        return ctx.envelope(500, nullptr, created.error().text(),
                            "Webmail-Vhost abgebrochen — nginx zurückgerollt");
    }
    logInfo("webmail vhost created", {{"host", host}, {"ssl", created->ssl}});
    // ssl is taken from the creation's result, not from the request, so the client learns what the
    // vhost got.
    ctx.envelope(200, toJson(CreatedVhostAnswer{.hostname = host, .ssl = created->ssl}), nullptr,
                 "Webmail-Vhost erstellt");
}

void SiteHandler::RemoveWebmailVhost(http::Context& ctx) const {
    // The name comes from the path here, but goes through the same normalising as on creation, so
    // a DELETE with other capitals still finds the file that CreateWebmailVhost named.
    const std::string host = normalisedHost(ctx.param("hostname"));
    if (!isDomainName(host)) return answerInvalidHostname(ctx);
    if (auto claimed = checkLinkedVhostClaim(*cfg, webmailVhostFileName(host), host, false);
        !claimed) {
        return answerHostTaken(ctx, claimed.error());
    }
    // Only the normalised host is handed on; it is the same string that the claim was checked for.
    if (auto removed = removeWebmailVhost(*cfg, host); !removed) {
        logError("webmail vhost remove failed (rolled back)",
                 {{"host", host}, {"error", removed.error()}});
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Webmail-Vhost-Entfernung abgebrochen");
    }
    logInfo("webmail vhost removed", {{"host", host}});
    ctx.envelope(200, Json{{"hostname", host}}, nullptr, "Webmail-Vhost entfernt");
}

void SiteHandler::CreateMailHostVhost(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<mailHostVhostRequest>("Ungültige Anfrage");
    if (!request) return;
    const std::string host = normalisedHost(request->Hostname);
    const std::string base = normalisedHost(request->BaseDomain);
    // One answer covers both names, so the client is not told whether the host or the base domain
    // was refused.
    if (!isDomainName(host) || !isDomainName(base)) return answerInvalidHostname(ctx);
    // Only the host is claimed; the base domain is passed to createMailHostVhost without a check
    // of its own beyond the pattern.
    if (auto claimed = checkLinkedVhostClaim(*cfg, mailHostVhostFileName(host), host, true);
        !claimed) {
        return answerHostTaken(ctx, claimed.error());
    }
    auto created = createMailHostVhost(*cfg, host, base);
    if (!created) {
        logError("mailhost vhost create failed (rolled back)",
                 {{"host", host}, {"error", created.error()}});
        return ctx.envelope(500, nullptr, created.error().text(),
                            "Mail-Host-Vhost abgebrochen — nginx zurückgerollt");
    }
    logInfo("mailhost vhost created", {{"host", host}, {"ssl", created->ssl}});
    ctx.envelope(200, toJson(CreatedVhostAnswer{.hostname = host, .ssl = created->ssl}), nullptr,
                 "Mail-Host-Vhost erstellt");
}

void SiteHandler::RemoveMailHostVhost(http::Context& ctx) const {
    const std::string host = normalisedHost(ctx.param("hostname"));
    if (!isDomainName(host)) return answerInvalidHostname(ctx);
    // The file name has to come from mailHostVhostFileName, as in CreateMailHostVhost. The webmail
    // name would make the check look at a different vhost.
    if (auto claimed = checkLinkedVhostClaim(*cfg, mailHostVhostFileName(host), host, false);
        !claimed) {
        return answerHostTaken(ctx, claimed.error());
    }
    if (auto removed = removeMailHostVhost(*cfg, host); !removed) {
        logError("mailhost vhost remove failed (rolled back)",
                 {{"host", host}, {"error", removed.error()}});
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Mail-Host-Vhost-Entfernung abgebrochen");
    }
    logInfo("mailhost vhost removed", {{"host", host}});
    ctx.envelope(200, Json{{"hostname", host}}, nullptr, "Mail-Host-Vhost entfernt");
}

void registerWebmailRoutes(RouteSetup& setup) {
    // The handlers store the address of setup.cfg and no copy, so that configuration has to live
    // as long as the routes are served.
    auto site = std::make_shared<const SiteHandler>(SiteHandler{.cfg = &setup.cfg});
    auto ssl = std::make_shared<const SSLHandler>(SSLHandler{.cfg = &setup.cfg});
    auto system = std::make_shared<const SystemHandler>(SystemHandler{.cfg = &setup.cfg});
    http::RouteGroup& api = setup.api;
    // Paths are relative to the group: this one is reached as /api/v1/system/webmail-engine.
    api.get("/system/webmail-engine", on(site, &SiteHandler::GetWebmailEngine));
    api.post("/system/webmail-engine", on(site, &SiteHandler::SetWebmailEngine));
    api.post("/system/remove-roundcube", on(site, &SiteHandler::RemoveRoundcube));
    api.post("/webmail/vhost", on(site, &SiteHandler::CreateWebmailVhost));
    // The segment name after the colon has to match the key the handler gives to ctx.param, here
    // "hostname"; renaming one alone would leave the handler without its host.
    api.del("/webmail/vhost/:hostname", on(site, &SiteHandler::RemoveWebmailVhost));
    api.post("/mailhost/vhost", on(site, &SiteHandler::CreateMailHostVhost));
    api.del("/mailhost/vhost/:hostname", on(site, &SiteHandler::RemoveMailHostVhost));
    api.post("/groupware/vhost", on(site, &SiteHandler::WriteGroupwareVhostHandler));
    api.del("/groupware/vhost/:domain", on(site, &SiteHandler::RemoveGroupwareVhost));
    api.post("/ssl/groupware", on(ssl, &SSLHandler::ObtainGroupwareCert));
    api.post("/system/panel-nginx", on(system, &SystemHandler::ReconfigurePanelNginx));
}

}  // namespace tamrel::mailsvc
