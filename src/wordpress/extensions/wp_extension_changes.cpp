/*
 * Changes a single plugin or theme by giving wp-cli the kind, the action and the slug as separate
 * arguments. A failed command returns wp-cli's error at once and leaves no log line here; a
 * success is logged with the installation's directory and the slug. The one exception is the
 * deactivation ahead of a plugin's deletion, whose result is dropped.
 */
#include "wordpress/extensions/wp_extension_changes.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/log/log.hpp"

namespace tamrel::wordpress {

// The action is passed on as given, so another word such as "delete" would run too; bindExtension
// is what limits it to the two allowed ones.
Result<void> toggleWPPlugin(const WPSite& site, const std::string& slug,
                            const std::string& action) {
    if (auto toggled = wpCLI(site, {"plugin", action, slug}); !toggled) {
        return std::unexpected(toggled.error());
    }
    logInfo("wordpress plugin toggled", {{"path", site.dir}, {"slug", slug}, {"action", action}});
    return {};
}

Result<void> installWPExtension(const WPSite& site, std::string_view kind, const std::string& slug,
                                bool activate) {
    // Kind "theme" with `activate` set gives: theme install <slug> --activate.
    std::vector<std::string> args{std::string(kind), "install", slug};
    if (activate) args.emplace_back("--activate");
    if (auto installed = wpCLI(site, args); !installed) return std::unexpected(installed.error());
    logInfo(fmt::format("wordpress {} installed", kind),
            {{"path", site.dir}, {"slug", slug}, {"activate", activate}});
    return {};
}

// Deactivating first lets the plugin's own deactivation hook run while its files are still there.
Result<void> deleteWPPlugin(const WPSite& site, const std::string& slug) {
    (void)wpCLI(site, {"plugin", "deactivate", slug});
    if (auto deleted = wpCLI(site, {"plugin", "delete", slug}); !deleted) {
        return std::unexpected(deleted.error());
    }
    logInfo("wordpress plugin deleted", {{"path", site.dir}, {"slug", slug}});
    return {};
}

Result<void> activateWPTheme(const WPSite& site, const std::string& slug) {
    if (auto activated = wpCLI(site, {"theme", "activate", slug}); !activated) {
        return std::unexpected(activated.error());
    }
    logInfo("wordpress theme activated", {{"path", site.dir}, {"slug", slug}});
    return {};
}

Result<void> deleteWPTheme(const WPSite& site, const std::string& slug) {
    if (auto deleted = wpCLI(site, {"theme", "delete", slug}); !deleted) {
        return std::unexpected(deleted.error());
    }
    logInfo("wordpress theme deleted", {{"path", site.dir}, {"slug", slug}});
    return {};
}

}  // namespace tamrel::wordpress
