#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// What hardening answers: the actions applied and the failure texts of those that were not, each
// null when there is none.
struct WPHardeningResult {
    std::optional<std::vector<std::string>> Applied;
    std::optional<std::vector<std::string>> Errors;
    static constexpr auto fields() {
        return std::tuple{field("applied", &WPHardeningResult::Applied),
                          field("errors", &WPHardeningResult::Errors)};
    }
    size_t appliedCount() const { return Applied ? Applied->size() : 0; }
};

// Applies the hardening `actions` in their order to the installation below the customer's home
// under `webRoot`: "disable_debug" (WP_DEBUG, WP_DEBUG_LOG and WP_DEBUG_DISPLAY false),
// "remove_readme" (readme.html, license.txt, wp-config-sample.php), "fix_permissions"
// (directories 0755, files 0644, wp-config.php 0640, all the customer's), "disable_file_edit"
// (DISALLOW_FILE_EDIT in wp-config.php, its owner and mode kept) and "create_uploads_index" (an
// empty index.php in wp-content/uploads where there is none). The tree is the customer's and can
// change while they run: files are removed, read and written at the installation's handle, a
// link never followed. An unknown action fails with "Unknown action: <action>".
WPHardeningResult hardenWPSite(const WPSite& site, std::string_view webRoot,
                               const std::vector<std::string>& actions);

}  // namespace tamrel::wordpress
