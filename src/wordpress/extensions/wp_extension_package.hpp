#pragma once

#include <string>

#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"
#include "wordpress/site/wp_output.hpp"

namespace tamrel::wordpress {

// Installs the plugin or theme (`kind` "plugin" or "theme") of the ZIP package the panel put at
// `zipPath`: "<kind> install <zipPath> --force" (replacing an installed one of the same directory
// name), "--activate" last when `activate`, then removes the package. The package is looked at
// and removed with the customer's rights, as wp-cli reads it: a package of someone else's that the
// customer cannot remove stays, and a removal that fails is ignored. A relative path or one the
// customer cannot see answers 400 "ZIP file not found: <zipPath>"; a failed installation 500
// "<kind>-Installation fehlgeschlagen" and keeps the package. Gives wp-cli's output.
Outcome<WPOutput> installWPExtensionPackage(const WPSite& site, const std::string& kind,
                                            const std::string& zipPath, bool activate);

}  // namespace tamrel::wordpress
