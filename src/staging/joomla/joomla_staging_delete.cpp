// POST /api/v1/joomla/delete-staging.
#include "joomla/site/joomla_config.hpp"
#include "staging/cms/cms_staging_delete.hpp"
#include "staging/joomla/joomla_staging_config.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

// Hands the shared delete a lookup that reads the database name from the copy's own Joomla
// configuration.
void JoomlaHandler::DeleteStaging(http::Context& ctx) const {
    const Config& cfg = *cfg_;
    deleteCMSStaging(
        ctx, cfg,
        [&cfg](const std::string& dir, const std::string& user) -> Result<std::string> {
            auto copy = joomla::joomlaSiteAt(cfg.webRoot, dir);
            if (!copy) return std::unexpected(copy.error());
            // The directory comes from outside, so the owner found there must equal the given
            // customer before any database name is given back.
            if (copy->user != user) return fail("the staging copy is another customer's");
            auto db = joomlaDatabaseOf(*copy);
            if (!db) return std::unexpected(db.error());
            return db->name;
        },
        "joomla staging deleted");
}

}  // namespace tamrel::staging
