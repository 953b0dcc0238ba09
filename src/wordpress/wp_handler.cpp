/*
 * Gives the WordPress routes their common start: it turns the user and paths of a request into a
 * site, and answers the request itself when that fails.
 */
#include "wordpress/wp_handler.hpp"

#include "core/customer/refusal_answer.hpp"
#include "core/http/context.hpp"

namespace tamrel::wordpress {

Result<std::string> WordPressHandler::resolvePath(std::string_view user,
                                                  std::string_view documentRoot,
                                                  std::string_view wpPath) const {
    // The qualifier is needed: the bare name would find this member and not the free function that
    // takes the web root.
    return wordpress::resolvePath(cfg_->webRoot, user, documentRoot, wpPath);
}

std::optional<WPSite> WordPressHandler::locate(http::Context& ctx, const WPDetailsRequest& req,
                                               std::string_view pathMessage) const {
    auto dir = resolvePath(req.linuxUsername, req.documentRoot, req.wpPath);
    if (!dir) {
        ctx.envelope(400, nullptr, dir.error().text(), pathMessage);
        return std::nullopt;
    }
    // Runs on the resolved path, never on the raw request fields.
    auto site = wpSiteAt(cfg_->webRoot, *dir);
    if (!site) {
        // A directory under no customer base (WEB_ROOT "/") is a path fault; anything else is
        // the account's refusal.
        if (userFromPath(cfg_->webRoot, *dir).empty()) {
            ctx.envelope(400, nullptr, site.error().text(), pathMessage);
        } else {
            customer::answerCustomerRefusal(ctx, site.error());
        }
        return std::nullopt;
    }
    return std::move(*site);
}

// The comparison is exact, so "Nginx" does not count.
bool WordPressHandler::servesWithNginx() const {
    return cfg_->webserver.empty() || cfg_->webserver == "nginx";
}

}  // namespace tamrel::wordpress
