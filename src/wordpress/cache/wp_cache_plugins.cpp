/*
 * Reads, sets up, removes and flushes the caching of a WordPress installation, mostly by running
 * wp-cli on it. The status is put together from wp-cli's plugin list, files in the installation's
 * tree and a probe of the site's URL. A source that cannot be read leaves its fields untouched and
 * does not fail the status. Set-up and removal check the plugin against a short list before any
 * command runs and turn wp-cli failures into refusals, while a flush ignores them.
 */
#include "wordpress/cache/wp_cache_plugins.hpp"

#include <algorithm>
#include <array>

#include "core/fs/write_beneath.hpp"
#include "wordpress/cache/wp_cache_probe.hpp"
#include "wordpress/cache/wp_dir_stats.hpp"
#include "wordpress/security/wp_security.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

namespace {

// Used for the status only, and wider than the list below: "redis-cache" is reported when present,
// yet set-up and removal refuse it. The count has to follow the entries: too small does not
// compile, too large adds empty slugs.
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

// Set-up and removal pass the slug on to wp-cli as an argument, and only these three get that far.
constexpr std::array<std::string_view, 3> supportedCachePlugins = {
    "wp-super-cache", "w3-total-cache", "wp-fastest-cache"};

// N is deduced, so one function serves both lists despite their different lengths.
template <size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view slug) {
    return std::ranges::find(list, slug) != list.end();
}

// The known cache plugins among wp-cli's JSON list of rows with "name" and "status"; output of
// any other shape lists none.
Json cachePluginStates(const std::string& listOutput) {
    // Rows for "akismet" (active) and "breeze" (inactive) give {"breeze": "inactive"}, as the
    // first is not a known cache plugin.
    Json states = Json::object();
    // The last argument turns exceptions off, so text that is not JSON comes back as a discarded
    // value.
    Json rows = Json::parse(listOutput, nullptr, false);
    if (rows.is_discarded() || !rows.is_array()) return states;
    for (const Json& row : rows) {
        // One malformed row also drops the plugins collected before it, so a partial list is never
        // passed off as the full one.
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

// Returns the refusal itself, and nothing when the plugin may be used, so callers test for a value
// to stop.
std::optional<Refusal> unsupported(const std::string& plugin) {
    if (listed(supportedCachePlugins, plugin)) return std::nullopt;
    return Refusal{.status = 400,
                   .error = "unsupported cache plugin",
                   .message = "Nicht unterstütztes Cache-Plugin"};
}

}  // namespace

WPCacheStatus readWPCacheStatus(const WPSite& site, std::string_view webRoot,
                                const std::string& siteUrl) {
    WPCacheStatus status;
    if (auto list = wpCLI(site, {"plugin", "list", "--format=json", "--fields=name,status"})) {
        status.CachePlugins = cachePluginStates(*list);
    }
    // The drop-ins and the page cache lie in the customer's tree: looked at through handles.
    if (auto dir = openWPInstallation(webRoot, site)) {
        // Opened relative to the installation's handle. Without a "wp-content" both drop-in flags
        // stay as they were.
        if (auto content = fs::openDirAt(dir->get(), "wp-content", site.dir)) {
            status.ObjectCache = wpEntryAt(content->get(), "object-cache.php").has_value();
            status.PageCache = wpEntryAt(content->get(), "advanced-cache.php").has_value();
        }
        // This is the directory WP Super Cache keeps its pages in, so page files other plugins
        // store elsewhere are not counted.
        DirFileStats pages = dirFileStats(dir->get(), "wp-content/cache/supercache");
        status.PluginCacheFiles = pages.files;
        status.PluginCacheSize = pages.bytes;
    }
    // Runs even when wp-cli or the tree gave nothing, as it needs only the URL.
    status.FastCGIProbe = probeFastCGICache(siteUrl);
    return status;
}

Outcome<WPCachePluginState> setUpWPCachePlugin(const WPSite& site, const std::string& plugin) {
    if (auto refused = unsupported(plugin)) return std::unexpected(std::move(*refused));
    if (auto installed = wpCLI(site, {"plugin", "install", plugin, "--activate"}); !installed) {
        return refuse(500, installed.error().text(),
                      "Cache-Plugin konnte nicht installiert werden");
    }
    // The other two supported plugins get no extra step here.
    if (plugin == "wp-super-cache") {
        // Installed, the plugin does not cache until its option is on.
        (void)wpCLI(site, {"option", "update", "wpsupercache_enabled", "1"});
    }
    return WPCachePluginState{.Plugin = plugin, .Status = "active"};
}

Outcome<WPCachePluginState> removeWPCachePlugin(const WPSite& site, const std::string& plugin) {
    if (auto refused = unsupported(plugin)) return std::unexpected(std::move(*refused));
    // wp-cli tells the answer by its exit status, so any failure of this command reads as "not
    // installed" and gives 404. Asking first keeps a missing plugin apart from a failed removal,
    // which gives 500.
    if (!wpCLI(site, {"plugin", "is-installed", plugin})) {
        return refuse(404, "plugin_not_installed",
                      "Cache-Plugin '" + plugin + "' ist auf dieser Installation nicht vorhanden.");
    }
    // wp-cli does not uninstall an active plugin unless told to deactivate it first.
    if (auto removed = wpCLI(site, {"plugin", "uninstall", plugin, "--deactivate"}); !removed) {
        return refuse(500, removed.error().text(), "Cache-Plugin konnte nicht entfernt werden");
    }
    return WPCachePluginState{.Plugin = plugin, .Status = "removed"};
}

// Two commands are needed: without a persistent object cache, transients live in the database,
// where flushing the object cache does not reach them. Both results are dropped, so a failure of
// the first does not keep the second from running.
void flushWPCache(const WPSite& site) {
    (void)wpCLI(site, {"cache", "flush"});
    (void)wpCLI(site, {"transient", "delete", "--all"});
}

}  // namespace tamrel::wordpress
