/*
 * Decides which login slugs may serve, and answers the requests that hide the login address or
 * bring it back. The handlers bind the body, locate the site and leave the work to the switch
 * functions, which in turn call the slug check and the generator defined here. A handler returns
 * at the first step that fails.
 */
#include "wordpress/login/wp_hide_login.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "core/http/context.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/login/wp_hide_login_switch.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// Compared whole with a slug that is already lower-case, so new entries must be lower-case too.
// "feed" is refused, "feed-me" is not.
constexpr std::array<std::string_view, 14> reservedHideLoginSlugs = {
    "wp-admin",       "wp-login.php",   "wp-content",  "wp-includes",  "wp-json",
    "xmlrpc.php",     "feed",           "sitemap.xml", "robots.txt",   "wp-cron.php",
    "admin-ajax.php", "admin-post.php", "well-known",  "wp-config.php"};

struct WPHideLoginRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string slug;
    static constexpr auto fields() {
        using R = WPHideLoginRequest;
        // The slug is not a required field: a body without it leaves the string empty, which leads
        // to a generated one.
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(), field("slug", &R::slug)};
    }
};

}  // namespace

bool isReservedHideLoginSlug(std::string_view slug) {
    return std::ranges::find(reservedHideLoginSlugs, slug) != reservedHideLoginSlugs.end();
}

std::string checkedHideLoginSlug(std::string_view requested) {
    // Trimming and lowering come before both tests, so " WP-Admin " is compared as "wp-admin" and
    // refused.
    std::string slug = text::toLowerAscii(text::trimSpace(requested));
    if (!patterns::matches(patterns::hideLoginSlugPattern(), slug) ||
        isReservedHideLoginSlug(slug)) {
        return {};
    }
    return slug;
}

std::string generateHideLoginSlug() {
    // Five random bytes make ten digits, 17 characters with the prefix, which is within the 4 to
    // 40 the refusal message names.
    return "portal-" + text::randomHex(5);
}

void WordPressHandler::EnableHideLogin(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPHideLoginRequest>();
    if (!req) return;
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .wpPath = req->wpPath});
    if (!site) return;
    auto enabled = enableWPHideLogin(*site, config().webRoot, req->slug);
    if (!enabled) return answerRefusal(ctx, enabled.error());
    ctx.envelope(200, tamrel::toJson(*enabled), nullptr, "Login-URL geändert");
}

void WordPressHandler::DisableHideLogin(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    // This result carries no HTTP status, so the 500 is chosen here.
    if (auto removed = disableWPHideLogin(*site, config().webRoot); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "mu-plugin konnte nicht entfernt werden");
    }
    ctx.envelope(200, nullptr, nullptr, "Standard-Login-URL wiederhergestellt");
}

}  // namespace tamrel::wordpress
