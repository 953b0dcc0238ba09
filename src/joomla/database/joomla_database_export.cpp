/*
 * Prepares and runs a database dump in two steps. prepareJoomlaExport does what can be refused
 * before any output, and stream then sends the dump through the account it opened.
 */
#include "joomla/database/joomla_database_export.hpp"

#include "core/log/log.hpp"
#include "joomla/site/joomla_config.hpp"
#include "wordpress/database/wp_private_export.hpp"

namespace tamrel::joomla {

Outcome<JoomlaDatabaseExport> prepareJoomlaExport(const JoomlaSite& site) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    if (config->db().empty()) {
        return refuse(500, "db name not found", "Datenbankname nicht gefunden");
    }
    auto db = JoomlaDB::open(*config);
    if (!db) return refuse(500, db.error().text(), "DB-Export fehlgeschlagen");
    // Owns its copy of the database name and the moved account, so it doesn't depend on `config`
    // after the return.
    return JoomlaDatabaseExport{
        .database = config->db(),
        .db = std::move(*db),
        .fileName = "joomla_db_" + wordpress::wpLocalStamp("%Y-%m-%d_%H%M%S") + ".sql"};
}

Result<void> JoomlaDatabaseExport::stream(const JoomlaSite& site,
                                          const std::function<bool(std::string_view)>& sink,
                                          std::stop_token stop) const {
    auto dumped = db.dump(database, sink, std::move(stop));
    // The sink may already have received part of the dump when this failure is returned.
    if (!dumped) {
        logWarn("joomla db export failed", {{"path", site.dir}, {"error", dumped.error().text()}});
        return dumped;
    }
    logInfo("joomla db exported", {{"path", site.dir}, {"db", database}});
    return {};
}

}  // namespace tamrel::joomla
