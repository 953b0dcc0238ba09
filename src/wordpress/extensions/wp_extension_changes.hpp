#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// One plugin or theme of an installation, changed through the customer's wp-cli, named by a slug
// the caller has checked against wpSlugPattern: wp-cli downloads, registers and removes it, the
// agent writes nothing itself. Each logs its line on success and fails with wpCLI's error.

// "plugin <action> <slug>", `action` "activate" or "deactivate"; logs "wordpress plugin toggled".
Result<void> toggleWPPlugin(const WPSite& site, const std::string& slug, const std::string& action);

// "<kind> install <slug>" with "--activate" last when `activate`, `kind` "plugin" or "theme";
// logs "wordpress <kind> installed".
Result<void> installWPExtension(const WPSite& site, std::string_view kind, const std::string& slug,
                                bool activate);

// Deactivates the plugin, whatever that gives (an inactive one fails it), then deletes it: the
// deletion alone decides. Logs "wordpress plugin deleted".
Result<void> deleteWPPlugin(const WPSite& site, const std::string& slug);

// Logs "wordpress theme activated".
Result<void> activateWPTheme(const WPSite& site, const std::string& slug);

// wp-cli refuses to delete the active theme. Logs "wordpress theme deleted".
Result<void> deleteWPTheme(const WPSite& site, const std::string& slug);

}  // namespace tamrel::wordpress
