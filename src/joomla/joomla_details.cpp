/*
 * Answers a details request with everything that can be read of an installation in one JSON
 * object. After the request is bound and the installation located, the handler goes through
 * version, configuration, command line and database in turn and keeps what each gives. From there
 * on the status is 200, whichever sources fail.
 */
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "joomla/joomla_cli.hpp"
#include "joomla/joomla_config.hpp"
#include "joomla/joomla_db.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/joomla_tables.hpp"

namespace tamrel::joomla {

void JoomlaHandler::GetDetails(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;

    // Every source is optional: what cannot be read stays empty, "unknown" or an empty list.
    const std::string version = getJoomlaVersion(*site);
    // A failed parse does not end the request: the result is kept, the template query is skipped,
    // and the four fields taken from it become empty strings.
    auto config = parseJoomlaConfig(*site);
    std::string siteUrl;
    // Works on the file's text and not on the parsed configuration, so the address does not depend
    // on the parse.
    if (auto text = readJoomlaFile(*site, "configuration.php")) siteUrl = joomlaLiveSite(*text);

    std::string coreUpdate = "unknown";
    if (auto checked = joomlaCLI(*site, {"core:check-updates", "--format=json"})) {
        // Three outcomes: no result keeps "unknown", true gives "available", false gives "none".
        if (auto announced = coreUpdateAnnounced(*checked)) {
            coreUpdate = *announced ? "available" : "none";
        }
    }

    Json extensions = Json::array();
    if (auto listed = joomlaCLI(*site, {"extension:list", "--format=json"})) {
        std::optional<std::string> problem;
        for (const JoomlaExtension& ext : decodeCLIExtensions(*listed, problem)) {
            extensions.push_back(toJson(ext));
        }
        // A decoding problem is only logged; the entries that were decoded stay in the list.
        if (problem) logWarn("failed to parse joomla extension list", {{"error", *problem}});
    }

    Json templates = Json::array();
    // Database name and prefix together name the table to query, so both must be present.
    if (config && !config->db().empty() && !config->prefix().empty()) {
        if (auto rows = mysqlExec(*config, templateStylesQuery(config->db(), config->prefix()))) {
            for (const JoomlaTemplate& row : parseTemplateRows(*rows)) {
                templates.push_back(toJson(row));
            }
        }
    }

    Json data{{"joomla_version", version},
              {"site_url", siteUrl},
              {"site_name", config ? config->value("sitename") : ""},
              {"db_name", config ? config->db() : ""},
              {"db_user", config ? config->value("user") : ""},
              {"db_prefix", config ? config->prefix() : ""},
              {"core_update", coreUpdate},
              {"extensions", std::move(extensions)},
              {"templates", std::move(templates)}};
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

}  // namespace tamrel::joomla
