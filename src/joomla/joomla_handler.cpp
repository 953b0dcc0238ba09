/*
 * Turns the user, document root and path of a request into a JoomlaSite in two steps: the path is
 * resolved under the web root, then the resulting directory is looked up as an installation.
 * Failures of both steps are answered here, so a caller that gets an empty optional must return
 * without answering the context again.
 */
#include "joomla/joomla_handler.hpp"

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"
#include "wordpress/site/wp_paths.hpp"

namespace tamrel::joomla {

Result<std::string> JoomlaHandler::resolvePath(std::string_view user, std::string_view documentRoot,
                                               std::string_view joomlaPath) const {
    return resolveJoomlaPath(cfg_->webRoot, user, documentRoot, joomlaPath);
}

std::optional<JoomlaSite> JoomlaHandler::locate(http::Context& ctx, const JoomlaDetailsRequest& req,
                                                std::string_view pathMessage) const {
    auto dir = resolvePath(req.linuxUsername, req.documentRoot, req.joomlaPath);
    if (!dir) {
        ctx.envelope(400, nullptr, dir.error().text(), pathMessage);
        return std::nullopt;
    }
    auto site = joomlaSiteAt(cfg_->webRoot, *dir);
    if (!site) {
        // A directory under no customer base (WEB_ROOT "/") is a path fault; anything else is
        // the account's refusal.
        if (wordpress::userFromPath(cfg_->webRoot, *dir).empty()) {
            ctx.envelope(400, nullptr, site.error().text(), pathMessage);
        } else {
            customer::answerCustomerRefusal(ctx, site.error());
        }
        return std::nullopt;
    }
    // Moves the site out of the local Result instead of copying it.
    return std::move(*site);
}

}  // namespace tamrel::joomla
