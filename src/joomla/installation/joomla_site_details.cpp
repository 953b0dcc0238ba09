/*
 * Collects the details of one installation from its files, its command line and its database. The
 * sources are read one after the other, and a failing one leaves its fields at their defaults
 * without stopping the rest. The configuration is parsed once and serves both the plain fields and
 * the template query.
 */
#include "joomla/installation/joomla_site_details.hpp"

#include "core/log/log.hpp"
#include "joomla/site/joomla_cli.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"

namespace tamrel::joomla {

JoomlaDetails readJoomlaDetails(const JoomlaSite& site) {
    JoomlaDetails details{.joomlaVersion = getJoomlaVersion(site)};
    auto config = parseJoomlaConfig(site);
    if (config) {
        details.siteName = config->value("sitename");
        details.dbName = config->db();
        details.dbUser = config->value("user");
        details.dbPrefix = config->prefix();
    }
    // The raw text is read apart from the parsed configuration, so the address can be filled even
    // when parsing fails.
    if (auto text = readJoomlaFile(site, "configuration.php")) {
        details.siteUrl = joomlaLiveSite(*text);
    }

    if (auto checked = joomlaCLI(site, {"core:check-updates", "--format=json"})) {
        // An empty result means the output did not tell, and "unknown" stays.
        if (auto announced = coreUpdateAnnounced(*checked)) {
            details.coreUpdate = *announced ? "available" : "none";
        }
    }
    if (auto listed = joomlaCLI(site, {"extension:list", "--format=json"})) {
        std::optional<std::string> problem;
        details.extensions = decodeCLIExtensions(*listed, problem);
        if (problem) logWarn("failed to parse joomla extension list", {{"error", *problem}});
    }
    if (config && !config->db().empty() && !config->prefix().empty()) {
        if (auto rows = mysqlExec(*config, templateStylesQuery(config->db(), config->prefix()))) {
            details.templates = parseTemplateRows(*rows);
        }
    }
    return details;
}

}  // namespace tamrel::joomla
