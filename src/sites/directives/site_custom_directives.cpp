/*
 * Answers the requests that read, save and test a customer's own nginx directives. Reading and
 * saving first pass the username through one shared admission check, while testing takes no
 * username and judges the text against the configured web root. Saving goes through the body, the
 * directive rule and then the locked save, and the first step that fails writes the answer and
 * ends the request.
 */
#include <string>
#include <tuple>

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/directives/custom_directive_rules.hpp"
#include "sites/directives/custom_directives_file.hpp"
#include "sites/directives/directive_owner.hpp"
#include "sites/directives/directives_handler.hpp"
#include "sites/directives/directives_validation.hpp"
#include "sites/directives/site_directives_save.hpp"

namespace tamrel::sites {

namespace {

struct SaveDirectivesRequest {
    std::string Directives;
    static constexpr auto fields() {
        return std::tuple{field("directives", &SaveDirectivesRequest::Directives)};
    }
};

struct ValidateDirectivesRequest {
    std::string Directives;
    static constexpr auto fields() {
        return std::tuple{requiredField("directives", &ValidateDirectivesRequest::Directives)};
    }
};

// A system account's name (root) would name /etc/nginx/custom.d/root.conf; reading the file of a
// customer whose account is gone stays possible.
bool validUsername(http::Context& ctx, const std::string& user, const Config& cfg,
                   customer::MissingAccount missing) {
    // The pattern is checked first because the name becomes part of a file path. When this
    // function returns false the answer has already been written, so callers just return.
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "");
        return false;
    }
    return customer::admitManagedCustomer(ctx, user, cfg.webRoot, missing);
}

}  // namespace

void DirectivesHandler::GetCustomDirectives(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validUsername(ctx, user, *state->cfg, customer::MissingAccount::allow)) return;
    ctx.envelope(200, Json{{"directives", readCustomDirectives(user)}}, nullptr, "OK");
}

void DirectivesHandler::SetCustomDirectives(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    // Unlike reading, saving needs the account to exist, so no file is written for a customer who
    // is gone.
    if (!validUsername(ctx, user, *state->cfg, customer::MissingAccount::refuse)) return;
    auto req = ctx.bindJsonOr400<SaveDirectivesRequest>("");
    if (!req) return;
    // The rule has to be checked here, because saveSiteDirectives expects a text that already
    // passed it. The owner is looked up for the check, since its ports widen what is accepted.
    if (auto ok = checkCustomDirectives(req->Directives, directiveOwnerOf(*state->cfg, user));
        !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Nginx-Direktive nicht erlaubt");
    }
    auto saved = saveSiteDirectives(user, req->Directives, state->cfg->nginxReloadCmd);
    if (!saved) return answerRefusal(ctx, saved.error());
    ctx.envelope(200, nullptr, nullptr, "Nginx-Direktiven gespeichert");
}

void DirectivesHandler::ValidateNginxDirectives(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<ValidateDirectivesRequest>("Invalid request");
    if (!req) return;
    // Two outcomes are kept apart: a refusal means no verdict was reached and carries its own
    // status, while a configuration found invalid is still a successful answer with status 200.
    auto verdict = validateNginxDirectives(state->cfg->webRoot, req->Directives);
    if (!verdict) return answerRefusal(ctx, verdict.error());
    const char* message =
        verdict->Valid ? "Nginx configuration valid" : "Nginx configuration invalid";
    ctx.envelope(200, toJson(*verdict), nullptr, message);
}

}  // namespace tamrel::sites
