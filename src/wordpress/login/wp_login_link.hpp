#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// Where the one-time login tokens lie, below the installation directory.
inline constexpr std::string_view wpLoginTokenDir = "wp-content/.vx_autologin";

struct WPLoginLink {
    std::string RedirectURL;
    static constexpr auto fields() {
        return std::tuple{field("redirect_url", &WPLoginLink::RedirectURL)};
    }
};

// A one-time login link for the first administrator of the installation below the customer's
// home under `webRoot`: the agent's autologin must-use plugin is written, a random token valid
// for two minutes is saved (0600, the customer's) in the token directory, tokens older than ten
// minutes are swept, and the link is the site URL with the token. Each failing step answers 500
// with a message of its own; no administrator answers "Kein Admin-User gefunden".
Outcome<WPLoginLink> createWPLoginLink(const WPSite& site, std::string_view webRoot);

}  // namespace tamrel::wordpress
