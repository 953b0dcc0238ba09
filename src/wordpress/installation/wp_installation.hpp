#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/routes/refusal.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// What a new installation is made with.
struct WPInstallSettings {
    std::string wpPath;  // "/" or a sub-path below the document root
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;
    std::string siteUrl;
    std::string siteTitle;
    std::string adminUser;
    std::string adminEmail;
    std::string adminPass;
    std::string locale;  // empty: en_US

    // The install request's keys, which it embeds.
    static constexpr auto fields() {
        using R = WPInstallSettings;
        return std::tuple{requiredField("wp_path", &R::wpPath).path(),
                          requiredField("db_name", &R::dbName),
                          requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword).password(),
                          requiredField("site_url", &R::siteUrl),
                          requiredField("site_title", &R::siteTitle),
                          requiredField("admin_user", &R::adminUser),
                          requiredField("admin_email", &R::adminEmail).email(),
                          requiredField("admin_pass", &R::adminPass).password(),
                          field("locale", &R::locale)};
    }
};

struct WPInstalled {
    std::string WPVersion;
    static constexpr auto fields() {
        return std::tuple{field("wp_version", &WPInstalled::WPVersion)};
    }
};

// Installs WordPress at `site`: the customer makes the directory with its own rights, what lies
// there already goes to the customer, then the customer's wp-cli downloads the core, writes
// wp-config.php and installs the site, both passwords only on its standard input. Each failing
// step answers 500 with a message of its own. With `subPathDropin` the sub-path's nginx drop-in
// is written into `dropinDir` inside an nginx transaction under `cfg`; its failure is logged only,
// since the installation itself stands. Logs "wordpress installed".
Outcome<WPInstalled> installWP(const Config& cfg, const WPSite& site,
                               const WPInstallSettings& settings, bool subPathDropin,
                               std::string_view dropinDir = nginx::wordpressDir());

}  // namespace tamrel::wordpress
