#include "runtimes/composer/composer_handler.hpp"

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/composer/composer_run.hpp"

namespace tamrel::runtimes {

namespace {

struct ComposerRequest {
    std::string domain;
    static constexpr auto fields() {
        return std::tuple{requiredField("domain", &ComposerRequest::domain).domain()};
    }
};

// The customer's home when the name is one of a customer the agent manages; answers otherwise.
// Composer runs the project's own scripts as that account, so root, www-data and the like never
// pass. The status only looks, so for it (`missing` allow) a name without an account passes too,
// with the home it would have.
std::optional<std::string> composerCustomerHome(
    http::Context& ctx, const std::string& webRoot,
    customer::MissingAccount missing = customer::MissingAccount::refuse) {
    std::string user(ctx.param("username"));
    if (!patterns::matches(patterns::customerUsernamePattern(), user)) {
        ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
        return std::nullopt;
    }
    auto managed = customer::requireManagedCustomer(user, webRoot, missing);
    if (!managed) {
        customer::answerCustomerRefusal(ctx, managed.error());
        return std::nullopt;
    }
    return *managed ? (*managed)->home : customer::managedCustomerHome(webRoot, user);
}

}  // namespace

void ComposerHandler::Status(http::Context& ctx) const {
    auto home = composerCustomerHome(ctx, webRoot, customer::MissingAccount::allow);
    if (!home) return;
    if (ctx.query("domain").value_or("").empty()) {
        return ctx.envelope(400, nullptr, "missing domain", "Domain erforderlich");
    }
    ctx.envelope(200, toJson(composerProjectState(*home)), nullptr, "OK");
}

void ComposerHandler::Install(http::Context& ctx) const {
    answerComposerRun(ctx, {"install", "--no-dev", "--no-interaction", "--optimize-autoloader"});
}

void ComposerHandler::Update(http::Context& ctx) const {
    answerComposerRun(ctx, {"update", "--no-dev", "--no-interaction", "--optimize-autoloader"});
}

void ComposerHandler::answerComposerRun(http::Context& ctx,
                                        const std::vector<std::string>& args) const {
    auto home = composerCustomerHome(ctx, webRoot);
    if (!home) return;
    std::string user(ctx.param("username"));
    auto req = ctx.bindJsonOr400<ComposerRequest>("Ungültige Anfrage");
    if (!req) return;
    auto output = runComposer({.user = user, .home = *home, .args = args}, ctx.stopToken());
    if (!output) return tamrel::answerRefusal(ctx, output.error());
    ctx.envelope(200, Json{{"output", *output}}, nullptr, "Composer-Befehl erfolgreich ausgeführt");
}

}  // namespace tamrel::runtimes
