/*
 * Asks wp-cli for an installation's three database settings and checks name and user against their
 * patterns before a caller may use them.
 */
#include "staging/wordpress/wp_staging_db.hpp"

#include "core/patterns/patterns.hpp"

namespace tamrel::staging {

Result<AppDatabase> wpDatabaseOf(const wordpress::WPSite& site) {
    AppDatabase db;
    // Each key is paired with the address of the member it fills. The first failed read returns
    // its error, so a half-filled value never leaves the function.
    for (auto [key, value] : {std::pair{"DB_NAME", &db.name}, std::pair{"DB_USER", &db.user},
                              std::pair{"DB_PASSWORD", &db.password}}) {
        auto read = wordpress::wpCLI(site, {"config", "get", key});
        if (!read) return std::unexpected(read.error());
        *value = *read;
    }
    if (!patterns::matches(patterns::dbNamePattern(), db.name)) {
        return fail("invalid DB_NAME in wp-config.php");
    }
    if (!patterns::matches(patterns::dbUserPattern(), db.user)) {
        return fail("invalid DB_USER in wp-config.php");
    }
    return db;
}

}  // namespace tamrel::staging
