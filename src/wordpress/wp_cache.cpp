/*
 * Reports on, installs, removes and flushes the caches of a WordPress site. The status gathers
 * wp-cli's plugin list, a look into the site's files and a probe of the server's cache, and
 * answers even when some of these yield nothing. Installing and removing share bindCachePlugin,
 * which lets through a short list of plugins and answers every failure itself. The changes are
 * made by wp-cli; files are just looked at here.
 */
#include <algorithm>
#include <array>
#include <tuple>

#include "core/http/context.hpp"
#include "wordpress/wp_cache_probe.hpp"
#include "wordpress/wp_dir_stats.hpp"
#include "wordpress/wp_handler.hpp"
#include "wordpress/wp_security.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

// The plugins CacheStatus reports when they are installed. The array's size must follow the list:
// a size too large leaves empty entries that compile without complaint.
constexpr std::array<std::string_view, 15> knownCachePlugins = {"w3-total-cache",
                                                                "wp-super-cache",
                                                                "wp-fastest-cache",
                                                                "redis-cache",
                                                                "litespeed-cache",
                                                                "wp-rocket",
                                                                "autoptimize",
                                                                "cache-enabler",
                                                                "hummingbird-performance",
                                                                "sg-cachepress",
                                                                "wp-optimize",
                                                                "breeze",
                                                                "nitropack",
                                                                "swift-performance-lite",
                                                                "comet-cache"};

// The plugins that may be installed or removed. Each also stands in knownCachePlugins, and a new
// one must too, or the status wouldn't show it after its installation.
constexpr std::array<std::string_view, 3> supportedCachePlugins = {
    "wp-super-cache", "w3-total-cache", "wp-fastest-cache"};

// Compares whole slugs with regard to letter case, so "WP-Rocket" isn't found.
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view slug) {
    return std::ranges::find(list, slug) != list.end();
}

// The plugin is free text at this point; bindCachePlugin holds it against the supported list.
struct WPCachePluginRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string plugin;
    static constexpr auto fields() {
        using R = WPCachePluginRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("plugin", &R::plugin)};
    }
};

// The known cache plugins among wp-cli's JSON list of rows with "name" and "status"; output of
// any other shape lists none.
Json cachePluginStates(const std::string& listOutput) {
    Json states = Json::object();
    // Parsing without exceptions: bad text gives a discarded value, and the next line turns it
    // into an empty object.
    Json rows = Json::parse(listOutput, nullptr, false);
    if (rows.is_discarded() || !rows.is_array()) return states;
    // For the rows foo/active and redis-cache/inactive the result is {"redis-cache": "inactive"};
    // foo isn't a known cache plugin and is left out.
    for (const Json& row : rows) {
        // One malformed row drops what was gathered before it as well, so the answer is either the
        // full picture or an empty object, not a part of one.
        if (!row.is_object()) return Json::object();
        auto name = row.find("name");
        auto status = row.find("status");
        if (name == row.end() || status == row.end() || !name->is_string() ||
            !status->is_string()) {
            return Json::object();
        }
        if (listed(knownCachePlugins, name->get<std::string>())) {
            states[name->get<std::string>()] = *status;
        }
    }
    return states;
}

// Binding, the installation and then the plugin, which must be one of the supported three;
// nothing once a failure is answered.
std::optional<std::pair<WPCachePluginRequest, WPSite>> bindCachePlugin(
    const WordPressHandler& handler, http::Context& ctx) {
    auto req = ctx.bindJson<WPCachePluginRequest>();
    if (!req) {
        // bindJson leaves the answer to its caller, so the 400 is written here; locate, further
        // down, writes its own.
        ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
        return std::nullopt;
    }
    auto site = handler.locate(ctx, {.linuxUsername = req->linuxUsername,
                                     .documentRoot = req->documentRoot,
                                     .wpPath = req->wpPath});
    if (!site) return std::nullopt;
    // Past this point the plugin is one of three fixed slugs, so it can go into wp-cli's arguments
    // without being read as an option.
    if (!listed(supportedCachePlugins, req->plugin)) {
        ctx.envelope(400, nullptr, "unsupported cache plugin", "Nicht unterstütztes Cache-Plugin");
        return std::nullopt;
    }
    // Both are moved out as a pair, so the callers own the request and the site and need no second
    // lookup.
    return std::pair{std::move(*req), std::move(*site)};
}

}  // namespace

void WordPressHandler::CacheStatus(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto list = wpCLI(*site, {"plugin", "list", "--format=json", "--fields=name,status"});
    // A failed listing isn't an error of the status: it shows as an empty object and the rest is
    // still gathered.
    Json plugins = list ? cachePluginStates(*list) : Json::object();

    // The drop-ins and the page cache lie in the customer's tree: looked at through handles.
    bool objectCache = false;
    // These values stand for "nothing found" and remain so when the installation or its wp-content
    // can't be opened.
    bool pageCache = false;
    DirFileStats pages;
    if (auto dir = openWPInstallation(config().webRoot, *site)) {
        if (auto content = fs::openDirAt(dir->get(), "wp-content", site->dir)) {
            // WordPress loads these two files by their fixed names: object-cache.php replaces its
            // object cache, advanced-cache.php serves cached pages. Just their presence is tested,
            // not which plugin put them there.
            objectCache = wpEntryAt(content->get(), "object-cache.php").has_value();
            pageCache = wpEntryAt(content->get(), "advanced-cache.php").has_value();
        }
        // This is the directory WP Super Cache fills, so the file count and size don't cover the
        // pages of other plugins. It is read from the installation's handle and doesn't depend on
        // the opening of wp-content above.
        pages = dirFileStats(dir->get(), "wp-content/cache/supercache");
    }
    ctx.envelope(200,
                 Json{{"cache_plugins", std::move(plugins)},
                      {"object_cache", objectCache},
                      {"page_cache", pageCache},
                      {"plugin_cache_files", pages.files},
                      {"plugin_cache_size", pages.bytes},
                      {"fastcgi_probe", probeFastCGICache(req->siteUrl)}},
                 nullptr, "OK");
}

void WordPressHandler::SetupCache(http::Context& ctx) const {
    // Without a value the answer has been written already, and a second envelope must not follow.
    auto bound = bindCachePlugin(*this, ctx);
    if (!bound) return;
    // The names refer into bound, which therefore has to live to the end of the handler.
    const auto& [req, site] = *bound;
    // With --activate one command does both steps, and a plugin that is already installed is
    // simply activated.
    if (auto installed = wpCLI(site, {"plugin", "install", req.plugin, "--activate"}); !installed) {
        return ctx.envelope(500, nullptr, installed.error().text(),
                            "Cache-Plugin konnte nicht installiert werden");
    }
    // The other two plugins get no such extra step. Its result is dropped, so a failure there
    // doesn't change the answer.
    if (req.plugin == "wp-super-cache") {
        // Installed, the plugin does not cache until its option is on.
        (void)wpCLI(site, {"option", "update", "wpsupercache_enabled", "1"});
    }
    ctx.envelope(200, Json{{"plugin", req.plugin}, {"status", "active"}}, nullptr,
                 "Cache-Plugin installiert und aktiviert");
}

void WordPressHandler::RemoveCache(http::Context& ctx) const {
    auto bound = bindCachePlugin(*this, ctx);
    if (!bound) return;
    const auto& [req, site] = *bound;
    // is-installed replies through its exit status and prints nothing, so a failed run is read as
    // "not there". Asking first lets a missing plugin answer 404 instead of the 500 of a failed
    // removal.
    if (!wpCLI(site, {"plugin", "is-installed", req.plugin})) {
        return ctx.envelope(
            404, nullptr, "plugin_not_installed",
            "Cache-Plugin '" + req.plugin + "' ist auf dieser Installation nicht vorhanden.");
    }
    // wp-cli doesn't uninstall an active plugin; --deactivate switches it off first within the
    // same command.
    if (auto removed = wpCLI(site, {"plugin", "uninstall", req.plugin, "--deactivate"}); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Cache-Plugin konnte nicht entfernt werden");
    }
    ctx.envelope(200, Json{{"plugin", req.plugin}, {"status", "removed"}}, nullptr,
                 "Cache-Plugin deaktiviert und entfernt");
}

// Clears in two steps: the object cache, then the transients, which WordPress keeps in the
// database when no persistent object cache is installed and which the first command would miss
// there. Once the site is found, the answer is 200 whatever the two commands return.
void WordPressHandler::FlushCache(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    // Failures are logged by the runner; an empty cache is what the panel asked for either way.
    (void)wpCLI(*site, {"cache", "flush"});
    (void)wpCLI(*site, {"transient", "delete", "--all"});
    ctx.envelope(200, nullptr, nullptr, "Cache geleert");
}

}  // namespace tamrel::wordpress
