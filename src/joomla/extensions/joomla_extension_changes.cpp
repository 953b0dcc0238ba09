/*
 * Reads and changes the extensions of one Joomla installation by two routes. Listing and toggling
 * go straight to the extensions table with the database settings from configuration.php, while
 * removal is left to the Joomla command line. Each function turns a failure into a refusal that
 * carries the technical error and a German message.
 */
#include "joomla/extensions/joomla_extension_changes.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "joomla/site/joomla_cli.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"

namespace tamrel::joomla {

Outcome<std::vector<JoomlaExt>> listJoomlaExtensions(const JoomlaSite& site) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    // The name goes into the query as a quoted identifier, so an empty one would leave no database
    // to address. With the name shop and the prefix j_, the query reads the table j_extensions in
    // shop.
    if (config->db().empty()) {
        return refuse(500, "no_db_name", "Datenbankname nicht in configuration.php gefunden");
    }
    auto rows = mysqlExec(*config, fmt::format("SELECT extension_id, name, element, type, folder, "
                                               "client_id, enabled, protected, manifest_cache FROM "
                                               "`{}`.`{}extensions` ORDER BY type, name",
                                               config->db(), config->prefix()));
    if (!rows) return refuse(500, rows.error().text(), "Extensions konnten nicht gelesen werden");
    return parseExtensionRows(*rows);
}

Outcome<std::string> removeJoomlaExtension(const JoomlaSite& site, long long extensionId) {
    auto removed = joomlaCLI(site, {"extension:remove", std::to_string(extensionId)});
    if (!removed) {
        return refuse(500, removed.error().text(), "Extension konnte nicht entfernt werden");
    }
    logInfo("joomla extension removed", {{"path", site.dir}, {"extension_id", extensionId}});
    return std::move(*removed);
}

Outcome<void> toggleJoomlaExtension(const JoomlaSite& site, long long extensionId,
                                    const std::string& action) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    // Any action other than "enable" writes 0, so a misspelt word would disable the extension; the
    // caller has to rule that out first. The action itself never enters the statement.
    auto toggled = mysqlExec(
        *config,
        fmt::format("UPDATE `{}`.`{}extensions` SET enabled={} WHERE extension_id={}", config->db(),
                    config->prefix(), action == "enable" ? 1 : 0, extensionId));
    if (!toggled) {
        return refuse(500, toggled.error().text(), "Extension-Status konnte nicht geändert werden");
    }
    logInfo("joomla extension toggled",
            {{"path", site.dir}, {"extension_id", extensionId}, {"action", action}});
    return {};
}

}  // namespace tamrel::joomla
