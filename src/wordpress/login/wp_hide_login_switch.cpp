/*
 * Hides the login address by writing one must-use plugin and shows it again by deleting that file.
 * Both directions go from the installation directory to mu-plugins to the file through open
 * handles. Enabling settles the slug before touching the disk and makes the plugin directory;
 * disabling creates nothing.
 */
#include "wordpress/login/wp_hide_login_switch.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fs/sys_error.hpp"
#include "core/fs/write_beneath.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/login/wp_hide_login.hpp"
#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

Outcome<WPHideLoginSlug> enableWPHideLogin(const WPSite& site, std::string_view webRoot,
                                           const std::string& requested) {
    std::string slug;
    // Blank input must be told apart first, because checkedHideLoginSlug returns an empty string
    // for a refusal. Three blanks get a generated slug, "wp-admin" gets a 400.
    if (!text::trimSpace(requested).empty()) {
        slug = checkedHideLoginSlug(requested);
        if (slug.empty()) {
            return refuse(
                400, "invalid_slug",
                "Ungültiger Slug (4-40 Zeichen: a-z 0-9 -, keine reservierten WordPress-Pfade)");
        }
    } else {
        slug = generateHideLoginSlug();
    }

    auto customer = wpCustomerOwnership(site.user);
    auto dir = openWPInstallation(webRoot, site);
    // An installation that can't be opened passes its error on into `plugins`, so the one check
    // below answers for both steps.
    auto plugins = dir ? makeWPMuPlugins(dir->get(), site, customer)
                       : Result<fs::UniqueFd>(std::unexpected(dir.error()));
    if (!plugins) {
        return refuse(500, plugins.error().text(),
                      "mu-plugins-Verzeichnis konnte nicht erstellt werden");
    }
    // Put in place whole by a rename: WordPress loads the file on every request of the site.
    if (auto written = fs::writeFileAt(plugins->get(), wpHideLoginFile, hideLoginScript(slug),
                                       {.mode = 0644, .owner = customer}, wpMuPluginsPath(site));
        !written) {
        return refuse(500, written.error().text(), "mu-plugin konnte nicht geschrieben werden");
    }
    handOverHandle(plugins->get(), customer);
    logInfo("wordpress hide-login enabled", {{"path", site.dir}});
    return WPHideLoginSlug{.Slug = std::move(slug)};
}

Result<void> disableWPHideLogin(const WPSite& site, std::string_view webRoot) {
    auto dir = openWPInstallation(webRoot, site);
    if (!dir) {
        // Each branch is reached when the level above it was opened. A missing level falls through
        // to the log line and success, so disabling twice works; another error is returned.
        if (!errorIs(dir.error(), ErrorCode::notFound)) return std::unexpected(dir.error());
    } else if (auto plugins = fs::openDirAt(dir->get(), wpMuPluginsDir, site.dir); !plugins) {
        // With flags 0 a link of this name is itself removed, not its target.
        if (!errorIs(plugins.error(), ErrorCode::notFound)) return std::unexpected(plugins.error());
    } else if (::unlinkat(plugins->get(), wpHideLoginFile, 0) != 0 && errno != ENOENT) {
        return std::unexpected(
            fs::sysError("remove", wpMuPluginsPath(site) + "/" + wpHideLoginFile, errno));
    }
    logInfo("wordpress hide-login disabled", {{"path", site.dir}});
    return {};
}

}  // namespace tamrel::wordpress
