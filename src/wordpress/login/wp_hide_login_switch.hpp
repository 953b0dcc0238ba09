#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// The must-use plugin that hides the login address, in the installation's mu-plugins.
inline constexpr const char* wpHideLoginFile = "tamrel-hide-login.php";

struct WPHideLoginSlug {
    std::string Slug;
    static constexpr auto fields() { return std::tuple{field("slug", &WPHideLoginSlug::Slug)}; }
};

// Hides the login address of the installation below the customer's home under `webRoot` behind
// `requested` (checked by checkedHideLoginSlug; blank: a generated slug): the plugin is put in
// place whole (0644, the customer's) without following a link, the mu-plugins directory handed to
// the customer; logs "wordpress hide-login enabled". A slug that may not serve answers 400
// "invalid_slug" before anything is written, a failed write 500.
Outcome<WPHideLoginSlug> enableWPHideLogin(const WPSite& site, std::string_view webRoot,
                                           const std::string& requested);

// Removes the plugin; an installation, mu-plugins directory or plugin that is not there is no
// failure. Logs "wordpress hide-login disabled".
Result<void> disableWPHideLogin(const WPSite& site, std::string_view webRoot);

}  // namespace tamrel::wordpress
