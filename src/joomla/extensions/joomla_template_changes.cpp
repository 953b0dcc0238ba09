/*
 * Lists the template styles of a Joomla installation and changes which one is the default. Both
 * functions read configuration.php first and then work directly on the database; activation runs
 * its statements one after another through a single JoomlaDB.
 */
#include "joomla/extensions/joomla_template_changes.hpp"

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"

namespace tamrel::joomla {

namespace {

// Accepts digits with at most one leading minus: "0" and "-1" pass, while "", "-" and two lines of
// output do not. The accepted text is pasted into an UPDATE.
bool isDecimalInteger(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Outcome<std::vector<JoomlaTemplate>> listJoomlaTemplates(const JoomlaSite& site) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    auto rows = mysqlExec(*config, templateStylesQuery(config->db(), config->prefix()));
    if (!rows) return refuse(500, rows.error().text(), "Templates konnten nicht gelesen werden");
    return parseTemplateRows(*rows);
}

Outcome<void> activateJoomlaTemplate(const JoomlaSite& site, long long styleId) {
    auto config = joomlaConfigOrRefusal(site);
    if (!config) return std::unexpected(config.error());
    auto db = JoomlaDB::open(*config);
    const std::string table =
        fmt::format("`{}`.`{}template_styles`", config->db(), config->prefix());
    auto client =
        db ? db->query(fmt::format("SELECT client_id FROM {} WHERE id={}", table, styleId))
           : Result<std::string>(std::unexpected(db.error()));
    // An unopened database, a failed query and a missing row all end as text that is no integer,
    // and so in the 400 below. Past that check db is known to be open.
    std::string clientId = client ? std::string(text::trimSpace(*client)) : std::string();
    if (!isDecimalInteger(clientId)) {
        return refuse(400, "template style not found", "Template-Style nicht gefunden");
    }
    (void)db->query(fmt::format("UPDATE {} SET home='0' WHERE client_id={}", table, clientId));
    // Must follow the clearing statement, which covers this style too. With styles 9 and 11 on
    // client 0, activating 11 first sets both to '0', then 11 to '1'.
    if (auto set = db->query(fmt::format("UPDATE {} SET home='1' WHERE id={}", table, styleId));
        !set) {
        return refuse(500, set.error().text(), "Template konnte nicht aktiviert werden");
    }
    logInfo("joomla template activated", {{"path", site.dir}, {"template_style_id", styleId}});
    return {};
}

}  // namespace tamrel::joomla
