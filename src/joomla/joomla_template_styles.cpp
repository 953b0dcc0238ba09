/*
 * Lists the template styles of an installation and makes one of them the default. Both handlers
 * locate the site and then take the database access and table prefix from its configuration.php,
 * so nothing is queried unless that file can be parsed. Listing turns the rows of one query into
 * JSON, while activating first reads the style's client_id and then moves the home flag among the
 * styles of that client.
 */
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "joomla/joomla_config.hpp"
#include "joomla/joomla_db.hpp"
#include "joomla/joomla_handler.hpp"
#include "joomla/joomla_tables.hpp"

namespace tamrel::joomla {

namespace {

struct JoomlaActivateTemplateRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    // Bound as a number, so formatting it into the SQL text below can yield only digits and
    // perhaps a minus sign.
    long long templateStyleId = 0;
    static constexpr auto fields() {
        using R = JoomlaActivateTemplateRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("template_style_id", &R::templateStyleId)};
    }
};

// Accepts "0", "12" and "-1" but neither "" nor a lone "-". ActivateTemplate uses it both to
// notice a missing row and to make sure that only a number is placed in its next statement.
bool isDecimalInteger(std::string_view text) {
    if (text.starts_with('-')) text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

void JoomlaHandler::ListTemplates(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    auto config = parseJoomlaConfig(*site);
    if (!config) {
        return ctx.envelope(500, nullptr, config.error().text(),
                            "configuration.php konnte nicht gelesen werden");
    }
    auto rows = mysqlExec(*config, templateStylesQuery(config->db(), config->prefix()));
    if (!rows) {
        return ctx.envelope(500, nullptr, rows.error().text(),
                            "Templates konnten nicht gelesen werden");
    }
    // The first push_back turns the null into an array, so a list with rows needs no separate
    // set-up.
    Json list = nullptr;  // no rows: null, as the panel knows it
    for (const JoomlaTemplate& row : parseTemplateRows(*rows)) list.push_back(toJson(row));
    ctx.envelope(200, std::move(list), nullptr, "OK");
}

void JoomlaHandler::ActivateTemplate(http::Context& ctx) const {
    auto req = ctx.bindJson<JoomlaActivateTemplateRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, {.linuxUsername = req->linuxUsername,
                             .documentRoot = req->documentRoot,
                             .joomlaPath = req->joomlaPath});
    if (!site) return;
    auto config = parseJoomlaConfig(*site);
    if (!config) {
        return ctx.envelope(500, nullptr, config.error().text(),
                            "configuration.php konnte nicht gelesen werden");
    }
    auto db = JoomlaDB::open(*config);
    const std::string table =
        fmt::format("`{}`.`{}template_styles`", config->db(), config->prefix());
    // A failed open is carried along as the query's error, so both kinds of failure end in an
    // empty clientId below.
    auto client = db ? db->query(fmt::format("SELECT client_id FROM {} WHERE id={}", table,
                                             req->templateStyleId))
                     : Result<std::string>(std::unexpected(db.error()));
    std::string clientId = client ? std::string(text::trimSpace(*client)) : std::string();
    // Passing this check also shows that `db` was opened, because a failed open leaves clientId
    // empty; the later queries dereference it on that ground.
    if (!isDecimalInteger(clientId)) {
        return ctx.envelope(400, nullptr, "template style not found",
                            "Template-Style nicht gefunden");
    }
    (void)db->query(fmt::format("UPDATE {} SET home='0' WHERE client_id={}", table, clientId));
    // Has to come after the flag was cleared for the whole client, since that statement covers the
    // chosen row as well and would otherwise wipe the value set here. Styles with another
    // client_id keep their own default.
    if (auto set = db->query(
            fmt::format("UPDATE {} SET home='1' WHERE id={}", table, req->templateStyleId));
        !set) {
        return ctx.envelope(500, nullptr, set.error().text(),
                            "Template konnte nicht aktiviert werden");
    }
    logInfo("joomla template activated",
            {{"path", site->dir}, {"template_style_id", req->templateStyleId}});
    ctx.envelope(200, nullptr, nullptr, "Template aktiviert");
}

}  // namespace tamrel::joomla
