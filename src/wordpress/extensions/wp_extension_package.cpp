/*
 * Installs a plugin or theme from a ZIP file already on this host and clears the file away
 * afterwards, running wp-cli and the file tools for the given installation.
 */
#include "wordpress/extensions/wp_extension_package.hpp"

#include <vector>

#include "wordpress/site/wp_tree.hpp"

namespace tamrel::wordpress {

Outcome<WPOutput> installWPExtensionPackage(const WPSite& site, const std::string& kind,
                                            const std::string& zipPath, bool activate) {
    // The "/" check comes first, so a value beginning with "-" reaches neither test nor wp-cli as
    // an option.
    if (!zipPath.starts_with('/') || !customerFileToolSucceeds(site, {"test", "-e", zipPath})) {
        return refuse(400, "ZIP file not found: " + zipPath, "ZIP-Datei nicht gefunden");
    }
    std::vector<std::string> args{kind, "install", zipPath, "--force"};
    if (activate) args.emplace_back("--activate");
    auto installed = wpCLI(site, args);
    if (!installed)
        return refuse(500, installed.error().text(), kind + "-Installation fehlgeschlagen");
    (void)customerFileToolSucceeds(site, {"rm", "-f", "--", zipPath});
    return WPOutput{.Output = std::move(*installed)};
}

}  // namespace tamrel::wordpress
