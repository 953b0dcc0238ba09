// POST /api/v1/wordpress/delete-staging.
#include "staging/cms/cms_staging_delete.hpp"
#include "staging/staging_handlers.hpp"
#include "staging/wordpress/wp_staging_db.hpp"

namespace tamrel::staging {

// Only the database lookup is specific to WordPress; deleteCMSStaging receives it as a callback
// and handles the request.
void WordPressHandler::DeleteStaging(http::Context& ctx) const {
    deleteCMSStaging(
        ctx, *cfg_,
        [](const std::string& dir, const std::string& user) -> Result<std::string> {
            // The name comes from the wp-config.php in the given directory, and a failed lookup is
            // passed on as the callback's error.
            auto db = wpDatabaseOf({.dir = dir, .user = user});
            if (!db) return std::unexpected(db.error());
            return db->name;
        },
        "staging environment deleted");
}

}  // namespace tamrel::staging
