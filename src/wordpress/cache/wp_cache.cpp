/*
 * Answers the HTTP requests for the cache of a WordPress installation: status, set-up, removal and
 * flush. Each handler binds the JSON body, locates the installation, calls the matching cache
 * function and wraps its result in an envelope. When binding or locating yields nothing the answer
 * has already been given, so the handler just returns and must not write a second one.
 * bindCachePlugin holds these two steps for the handlers that also take a plugin name.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "wordpress/cache/wp_cache_plugins.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

struct WPCachePluginRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string plugin;
    static constexpr auto fields() {
        using R = WPCachePluginRequest;
        // The plugin name is only required here. Whether it is supported is decided later, by the
        // set-up and removal functions, which refuse other names with status 400.
        return std::tuple{requiredField("linux_username", &R::linuxUsername).maxLength(32),
                          requiredField("document_root", &R::documentRoot).path(),
                          requiredField("wp_path", &R::wpPath).path(),
                          requiredField("plugin", &R::plugin)};
    }
};

// Binding and the installation; nothing once a failure is answered.
std::optional<std::pair<WPCachePluginRequest, WPSite>> bindCachePlugin(
    const WordPressHandler& handler, http::Context& ctx) {
    auto req = ctx.bindJsonOr400<WPCachePluginRequest>();
    if (!req) return std::nullopt;
    auto site = handler.locate(ctx, {.linuxUsername = req->linuxUsername,
                                     .documentRoot = req->documentRoot,
                                     .wpPath = req->wpPath});
    if (!site) return std::nullopt;
    // Moved from only here, since the locate call above still reads the request's fields.
    return std::pair{std::move(*req), std::move(*site)};
}

}  // namespace

void WordPressHandler::CacheStatus(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    ctx.envelope(200, tamrel::toJson(readWPCacheStatus(*site, config().webRoot, req->siteUrl)),
                 nullptr, "OK");
}

void WordPressHandler::SetupCache(http::Context& ctx) const {
    auto bound = bindCachePlugin(*this, ctx);
    if (!bound) return;
    // The pair holds the installation second and the request first.
    auto set = setUpWPCachePlugin(bound->second, bound->first.plugin);
    if (!set) return answerRefusal(ctx, set.error());
    ctx.envelope(200, tamrel::toJson(*set), nullptr, "Cache-Plugin installiert und aktiviert");
}

void WordPressHandler::RemoveCache(http::Context& ctx) const {
    auto bound = bindCachePlugin(*this, ctx);
    if (!bound) return;
    auto removed = removeWPCachePlugin(bound->second, bound->first.plugin);
    if (!removed) return answerRefusal(ctx, removed.error());
    ctx.envelope(200, tamrel::toJson(*removed), nullptr, "Cache-Plugin deaktiviert und entfernt");
}

void WordPressHandler::FlushCache(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<WPDetailsRequest>();
    if (!req) return;
    auto site = locate(ctx, *req);
    if (!site) return;
    // The flush returns no result, so the answer below is 200 whatever wp-cli did.
    flushWPCache(*site);
    ctx.envelope(200, nullptr, nullptr, "Cache geleert");
}

}  // namespace tamrel::wordpress
