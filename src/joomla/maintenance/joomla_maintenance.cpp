/*
 * Serves three routes that switch a Joomla site's offline mode, empty its caches and run one
 * command of its command line. Each handler binds the JSON body, has locate turn the user and
 * paths into a site, and passes that site to a free function that does the work. When binding or
 * locating fails, the handler just returns and leaves the answer to the step that was handed ctx.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/maintenance/joomla_cache_sweep.hpp"
#include "joomla/maintenance/joomla_cli_command.hpp"
#include "joomla/maintenance/joomla_offline_switch.hpp"

namespace tamrel::joomla {

namespace {

struct JoomlaMaintenanceRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    // Not a required field: a body without it counts as false and so takes the site out of
    // maintenance.
    bool enable = false;
    static constexpr auto fields() {
        using R = JoomlaMaintenanceRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          field("enable", &R::enable)};
    }
};

struct JoomlaCommandRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string command;
    static constexpr auto fields() {
        using R = JoomlaCommandRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("joomla_path", &R::joomlaPath).path(),
                          requiredField("command", &R::command)};
    }
};

}  // namespace

void JoomlaHandler::MaintenanceMode(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaMaintenanceRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    auto switched = switchJoomlaOffline(*site, req->enable);
    if (!switched) return answerRefusal(ctx, switched.error());
    ctx.envelope(200, toJson(*switched), nullptr, "Wartungsmodus " + switched->maintenanceMode);
}

void JoomlaHandler::CacheClean(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    // No refusal branch is needed here: a failed command line run falls back to sweeping the
    // directories, and the output text tells which way was taken.
    ctx.envelope(200, toJson(cleanJoomlaCache(*site)), nullptr, "Cache geleert");
}

void JoomlaHandler::RunCLI(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaCommandRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    auto ran = runJoomlaCommand(*site, req->command);
    // Only a blocked command ends here, with 403. A command that was tried and failed still
    // answers 200 and shows its failure as exit_code 1 with empty output.
    if (!ran) return answerRefusal(ctx, ran.error());
    ctx.envelope(200, toJson(*ran), nullptr, "OK");
}

}  // namespace tamrel::joomla
