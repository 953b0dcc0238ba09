/*
 * Answers an uninstall request by removing the Joomla core from the located installation, with
 * success reported once removeJoomlaCore returns; a failed bind or lookup ends the handler before
 * anything is removed.
 */
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "joomla/installation/joomla_core_removal.hpp"
#include "joomla/joomla_handler.hpp"

namespace tamrel::joomla {

void JoomlaHandler::Uninstall(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<JoomlaDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    removeJoomlaCore(*site);
    logInfo("joomla uninstalled", {{"path", site->dir}});
    ctx.envelope(200, nullptr, nullptr, "Joomla entfernt");
}

}  // namespace tamrel::joomla
