#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sites/directives/custom_directive_rules.hpp"
#include "sites/directives/custom_directives_file.hpp"
#include "sites/directives/directives_handler.hpp"
#include "sites/directives/directives_validation.hpp"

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

bool validUsername(http::Context& ctx, const std::string& user) {
    if (patterns::matches(patterns::customerUsernamePattern(), user)) return true;
    ctx.envelope(400, nullptr, "invalid username", "");
    return false;
}

}  // namespace

void DirectivesHandler::GetCustomDirectives(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validUsername(ctx, user)) return;
    ctx.envelope(200, Json{{"directives", readCustomDirectives(user)}}, nullptr, "OK");
}

void DirectivesHandler::SetCustomDirectives(http::Context& ctx) const {
    const std::string user(ctx.param("username"));
    if (!validUsername(ctx, user)) return;
    auto req = ctx.bindJson<SaveDirectivesRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    if (auto ok = checkCustomDirectives(req->Directives, {state->cfg->webRoot, user}); !ok) {
        return ctx.envelope(400, nullptr, ok.error().text(), "Nginx-Direktive nicht erlaubt");
    }
    auto guard = customerLocks().tryLock({user});
    if (!guard) {
        return ctx.envelope(409, nullptr,
                            fmt::format("another request is changing customer {}", user),
                            "Site change already in progress");
    }
    auto saved = saveCustomDirectives(user, req->Directives, state->cfg->nginxReloadCmd);
    if (!saved) {
        const DirectivesSaveFailure& f = saved.error();
        switch (f.step) {
            case DirectivesSaveStep::write:
                return ctx.envelope(500, nullptr, f.error.text(), "Konnte Datei nicht schreiben");
            case DirectivesSaveStep::test:
                logWarn("custom nginx directives failed validation, rolled back",
                        {{"username", user}, {"error", f.error.text()}});
                return ctx.envelope(
                    400, nullptr, f.error.text(),
                    "Nginx-Configuration ungültig — Änderung wurde rückgängig gemacht");
            case DirectivesSaveStep::reload:
                return ctx.envelope(500, nullptr, f.error.text(), "Nginx-Reload fehlgeschlagen");
        }
    }
    logInfo("custom nginx directives updated", {{"username", user}});
    ctx.envelope(200, nullptr, nullptr, "Nginx-Direktiven gespeichert");
}

void DirectivesHandler::ValidateNginxDirectives(http::Context& ctx) const {
    auto req = ctx.bindJson<ValidateDirectivesRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request");
    auto verdict = validateNginxDirectives(state->cfg->webRoot, req->Directives);
    if (!verdict) return answerRefusal(ctx, verdict.error());
    const char* message =
        verdict->Valid ? "Nginx configuration valid" : "Nginx configuration invalid";
    ctx.envelope(200, toJson(*verdict), nullptr, message);
}

}  // namespace tamrel::sites
