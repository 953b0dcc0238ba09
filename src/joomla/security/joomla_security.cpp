/*
 * Serves the two security routes of a Joomla site: one reports findings and a score, the other
 * applies the hardening actions the caller names. Both bind the body, locate the site and return
 * early when either step fails, before the site is scanned or hardened.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/security/joomla_hardening.hpp"
#include "joomla/security/joomla_security_scan.hpp"

namespace tamrel::joomla {

namespace {

struct JoomlaHardenRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    // Optional: without it the list is empty, no action runs and the answer holds two empty lists.
    std::vector<std::string> actions;
    static constexpr auto fields() {
        using R = JoomlaHardenRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          field("actions", &R::actions)};
    }
};

}  // namespace

void JoomlaHandler::SecurityScan(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    ctx.envelope(200, toJson(scanJoomlaSecurity(*site)), nullptr, "OK");
}

void JoomlaHandler::Harden(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaHardenRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    // Failed actions do not change the status: the answer is 200 even then, and the caller must
    // read `errors`.
    ctx.envelope(200, toJson(hardenJoomla(*site, req->actions)), nullptr, "Hardening durchgeführt");
}

}  // namespace tamrel::joomla
