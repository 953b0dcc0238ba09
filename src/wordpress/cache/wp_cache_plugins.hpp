#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/json/json.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// What an installation caches: the known cache plugins by name with wp-cli's status of each, the
// object and page cache drop-ins in wp-content, the files and bytes of the page cache plugin's
// store, and the FastCGI micro-cache header nginx gives for the site.
struct WPCacheStatus {
    Json CachePlugins = Json::object();
    bool ObjectCache = false;
    bool PageCache = false;
    std::int64_t PluginCacheFiles = 0;
    std::int64_t PluginCacheSize = 0;
    std::string FastCGIProbe;
    static constexpr auto fields() {
        using S = WPCacheStatus;
        return std::tuple{field("cache_plugins", &S::CachePlugins),
                          field("object_cache", &S::ObjectCache),
                          field("page_cache", &S::PageCache),
                          field("plugin_cache_files", &S::PluginCacheFiles),
                          field("plugin_cache_size", &S::PluginCacheSize),
                          field("fastcgi_probe", &S::FastCGIProbe)};
    }
};

// Reads the cache state of the installation below the customer's home under `webRoot`; the
// files are looked at through handles that follow no link, and what cannot be read counts as
// absent. `siteUrl` is probed as probeFastCGICache does.
WPCacheStatus readWPCacheStatus(const WPSite& site, std::string_view webRoot,
                                const std::string& siteUrl);

struct WPCachePluginState {
    std::string Plugin;
    std::string Status;  // "active" or "removed"
    static constexpr auto fields() {
        return std::tuple{field("plugin", &WPCachePluginState::Plugin),
                          field("status", &WPCachePluginState::Status)};
    }
};

// Installs and activates `plugin`, one of wp-super-cache, w3-total-cache and wp-fastest-cache
// (else 400 "unsupported cache plugin"), switching wp-super-cache's caching on.
Outcome<WPCachePluginState> setUpWPCachePlugin(const WPSite& site, const std::string& plugin);

// Deactivates and uninstalls `plugin` (supported as above); one not installed answers 404.
Outcome<WPCachePluginState> removeWPCachePlugin(const WPSite& site, const std::string& plugin);

// Empties the object cache and every transient; failures are only logged, since an empty cache
// is what was asked for either way.
void flushWPCache(const WPSite& site);

}  // namespace tamrel::wordpress
