/*
 * Updates plugins or themes through one wp-cli command and then refreshes WordPress's record of
 * pending updates. Each slug is checked before the first command, so a bad one leaves the
 * installation untouched. The two refresh commands run only after a successful update, and their
 * own failure does not change the answer.
 */
#include "wordpress/updates/wp_extension_update.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::wordpress {

Outcome<WPOutput> updateWPExtensions(const WPSite& site, const std::string& kind,
                                     const std::vector<std::string>& slugs) {
    for (const std::string& slug : slugs) {
        if (!patterns::matches(patterns::wpSlugPattern(), slug)) {
            return refuse(400, "invalid slug: " + slug, "Ungültiger Plugin/Theme-Name");
        }
    }
    std::vector<std::string> args{kind, "update"};
    // An empty list means everything: {"plugin", "update", "--all", "--format=json"}. A caller
    // whose filtering leaves no slug must therefore not call this.
    if (slugs.empty()) {
        args.emplace_back("--all");
    } else {
        args.insert(args.end(), slugs.begin(), slugs.end());
    }
    args.emplace_back("--format=json");
    auto updated = wpCLI(site, args);
    if (!updated) {
        return refuse(500, updated.error().text(), fmt::format("{}-Update fehlgeschlagen", kind));
    }
    // The pending-update record is computed again at once, so the next details query sees it.
    const bool theme = kind == "theme";
    (void)wpCLI(site, {"transient", "delete", theme ? "update_themes" : "update_plugins"});
    (void)wpCLI(site, {"eval", theme ? "wp_update_themes();" : "wp_update_plugins();"});
    std::string joined;
    // The comma goes before each slug but the first, giving "a,b"; after an update of everything
    // the logged text is empty.
    for (const std::string& slug : slugs) joined += (joined.empty() ? "" : ",") + slug;
    logInfo("wordpress extensions updated",
            {{"type", kind}, {"path", site.dir}, {"slugs", joined}});
    return WPOutput{.Output = std::move(*updated)};
}

}  // namespace tamrel::wordpress
