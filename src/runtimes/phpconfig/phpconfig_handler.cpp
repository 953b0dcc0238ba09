/*
 * Serves the change of a customer's PHP settings. Update checks the name, the request body and the
 * account in this order, answers at the first failure, and leaves writing and reloading to
 * applyPHPSettings. The pool template is parsed once by NewPHPConfigHandler, so a missing or
 * broken template fails when the handler is made and not during a request.
 */
#include "runtimes/phpconfig/phpconfig_handler.hpp"

#include <utility>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/tmpl/embedded.hpp"
#include "runtimes/phpconfig/php_settings_change.hpp"

namespace tamrel::runtimes {

Result<PHPConfigHandler> NewPHPConfigHandler(const Config& cfg) {
    constexpr std::string_view file = "phpfpm_pool.tmpl";
    auto text = tmpl::findEmbeddedTemplate(file);
    if (!text) return failf("parse phpfpm template: the binary carries no templates/{}", file);
    auto parsed = tmpl::Template::parse(file, *text);
    if (!parsed) return wrap("parse phpfpm template", parsed.error());
    // The handler keeps only a pointer to `cfg`, so the configuration must outlive it.
    return PHPConfigHandler{.cfg = &cfg, .phpfpmTmpl = std::move(*parsed)};
}

void PHPConfigHandler::Update(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    // Has to come first, because the name later becomes part of the pool's file path.
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid_username", "Ungültiger Benutzername");
    }
    auto req = ctx.bindJsonOr400<UpdatePHPConfigRequest>("Ungültige Anfrage");
    // The 400 has already been answered by the binding, so nothing more may be written here.
    if (!req) return;
    if (auto refusal = validatePHPConfigRequest(*req)) {
        return ctx.envelope(400, nullptr, refusal->error, refusal->message);
    }
    // A name with no account gets its pool written like any other; the reload's orphan pass moves
    // it out of the shared directory before the master reads it (both under the branch's lock).
    if (auto managed =
            customer::requireManagedCustomer(user, cfg->webRoot, customer::MissingAccount::allow);
        !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }

    // Worked out before the call because `req` is moved from there: initializers run in order, so
    // reading req->phpVersion after `.settings` would see a moved-from string.
    std::string sharedPoolDir = cfg->phpfpmPoolDir(req->phpVersion);
    auto applied = applyPHPSettings(
        {.user = user, .settings = std::move(*req), .sharedPoolDir = std::move(sharedPoolDir)},
        phpfpmTmpl);
    // The qualification matters: tamrel::runtimes has an answerRefusal of its own, which takes an
    // Error.
    if (!applied) return tamrel::answerRefusal(ctx, applied.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::runtimes
