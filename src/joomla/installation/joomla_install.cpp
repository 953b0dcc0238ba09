/*
 * Answers the request to install Joomla: binds the body, locates the target directory, runs
 * installJoomla and returns the installed version or the refusal.
 */
#include "core/http/context.hpp"
#include "core/routes/refusal.hpp"
#include "joomla/installation/joomla_installation.hpp"
#include "joomla/joomla_handler.hpp"

namespace tamrel::joomla {

void JoomlaHandler::Install(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaInstallRequest>();
    if (!req) return;
    auto site = locate(ctx,
                       {.linuxUsername = req->linuxUsername,
                        .documentRoot = req->documentRoot,
                        .joomlaPath = req->joomlaPath},
                       "Ungültiger Installationspfad");
    if (!site) return;
    // Runs within the request; the stop token is passed on to the package download.
    auto installed = installJoomla(config(), *site, *req, ctx.stopToken());
    if (!installed) return answerRefusal(ctx, installed.error());
    ctx.envelope(200, toJson(*installed), nullptr, "Joomla erfolgreich installiert");
}

}  // namespace tamrel::joomla
