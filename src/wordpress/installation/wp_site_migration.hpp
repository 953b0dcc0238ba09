#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "sitetools/transfer/zip_archive_reader.hpp"
#include "wordpress/site/wp_cli.hpp"

namespace tamrel::wordpress {

// Where a site's database dump waits for its import: in the customer's home, outside every
// document root, readable by the customer alone, so the web server never hands it out.
inline constexpr std::string_view wpMigrationDumpDir = ".wp-migration";

// The site a backup archive holds and the database it is to use here.
struct WPMigration {
    std::string oldUrl;
    std::string newUrl;
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;
};

struct WPMigrated {
    std::string WPVersion;
    std::string SiteTitle;
    static constexpr auto fields() {
        return std::tuple{field("wp_version", &WPMigrated::WPVersion),
                          field("site_title", &WPMigrated::SiteTitle)};
    }
};

// Moves the site in the ZIP archive open at `archiveFd` into `site`, below the customer's home
// under `webRoot`: the archive is unpacked with the customer's rights within `limits`, its first
// ".sql"/".sql.gz" dump (by name, at the top) moved at once into wpMigrationDumpDir, the files
// handed to the customer, wp-config.php given the new database (the password only on wp-cli's
// standard input), the dump imported and removed, and the old URL replaced by the new one.
// A URL, database name or user that wp-cli would read as an option or that holds a line break,
// NUL, quote or backslash, or a password of more than one line, answers 400 "invalid <key>"
// before anything is unpacked; each failing step answers 500 with a message of its own, and a
// dump whose import failed stays for another try. Logs "wordpress migration completed".
Outcome<WPMigrated> migrateWPSite(const WPSite& site, std::string_view webRoot, int archiveFd,
                                  const WPMigration& migration,
                                  const sitetools::ZipExtractLimits& limits);

}  // namespace tamrel::wordpress
