/*
 * Gathers what the panel shows about one WordPress site by asking wp-cli a series of short
 * questions and turning the replies into one JSON answer. `readWPDetails` asks them, hands the raw
 * text to small parsers and fills a WPDetails, which `toJson` renders. A question that fails
 * leaves its own field empty or at its default and does not stop the others.
 */
#include "wordpress/wp_details.hpp"

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "wordpress/wp_handler.hpp"

namespace tamrel::wordpress {

namespace {

// Used for plugins and themes alike; no rows give an empty array, not null.
Json pluginsJson(const std::vector<WPPlugin>& rows) {
    Json list = Json::array();
    for (const WPPlugin& row : rows) {
        list.push_back({{"name", row.name},
                        {"status", row.status},
                        {"version", row.version},
                        {"update", row.update}});
    }
    return list;
}

// A missing or null member reads as an empty string, while a number, boolean or other type is an
// error that makes the caller reject the list.
Result<std::string> textMember(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::string();
    if (!it->is_string()) return failf("{} is not a string", key);
    return it->get<std::string>();
}

// Both failures end in an empty list, but only output that cannot be parsed is logged here; a
// failed command passes silently.
std::vector<WPPlugin> extensionsOf(const Result<std::string>& output, const char* failureLog) {
    if (!output) return {};
    auto rows = parseWPExtensionList(*output);
    if (!rows) {
        logWarn(failureLog, {{"error", rows.error()}});
        return {};
    }
    return std::move(*rows);
}

}  // namespace

Json toJson(const WPDetails& details) {
    return Json{{"wp_version", details.wpVersion},         {"site_url", details.siteUrl},
                {"site_title", details.siteTitle},         {"admin_user", details.adminUser},
                {"plugins", pluginsJson(details.plugins)}, {"themes", pluginsJson(details.themes)},
                {"core_update", details.coreUpdate}};
}

// One bad row fails the whole list, so callers never get a partial one. Parsing runs with
// exceptions off: empty or broken output comes back as a discarded value, which the check below
// catches.
Result<std::vector<WPPlugin>> parseWPExtensionList(std::string_view output) {
    Json list = Json::parse(output, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return fail("not a JSON list");
    std::vector<WPPlugin> rows;
    for (const Json& item : list) {
        if (!item.is_object()) return fail("row is not a JSON object");
        WPPlugin row;
        for (auto [key, member] :
             {std::pair{"name", &WPPlugin::name}, std::pair{"status", &WPPlugin::status},
              std::pair{"version", &WPPlugin::version}}) {
            auto text = textMember(item, key);
            if (!text) return std::unexpected(text.error());
            row.*member = std::move(*text);
        }
        // Read more leniently than the members above: absent, null or a non-string such as `false`
        // becomes "none".
        auto update = item.find("update");
        row.update = update != item.end() && update->is_string() ? update->get<std::string>()
                                                                 : std::string("none");
        rows.push_back(std::move(row));
    }
    return rows;
}

// "[]" gives "none", "[{}]" gives "available", and empty text or "[1]" gives "unknown".
std::string coreUpdateState(std::string_view checkUpdateOutput) {
    Json list = Json::parse(checkUpdateOutput, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return "unknown";
    for (const Json& item : list) {
        if (!item.is_object()) return "unknown";
    }
    return list.empty() ? "none" : "available";
}

// From "user_login\nadmin\n" the header ends at index 10 and "admin" is returned; a header alone
// gives an empty string. Columns are not split or unquoted, so this suits a one-column list.
std::string firstCSVRow(std::string_view csv) {
    csv = text::trimSpace(csv);
    size_t header = csv.find('\n');
    if (header == std::string_view::npos) return {};
    std::string_view rest = csv.substr(header + 1);
    return std::string(text::trimSpace(rest.substr(0, rest.find('\n'))));
}

// The same `limit` goes to each of the seven queries; it is not shared out among them.
WPDetails readWPDetails(const WPSite& site, std::chrono::milliseconds limit) {
    auto query = [&](std::vector<std::string> args) { return wpCLIShort(site, args, limit); };
    WPDetails details;
    details.wpVersion = query({"core", "version"}).value_or("");
    if (auto check = query({"core", "check-update", "--format=json"})) {
        details.coreUpdate = coreUpdateState(*check);
    }
    details.siteUrl = query({"option", "get", "siteurl"}).value_or("");
    details.siteTitle = query({"option", "get", "blogname"}).value_or("");
    if (auto admins = query({"user", "list", "--role=administrator", "--fields=user_login",
                             "--format=csv", "--number=1"})) {
        details.adminUser = firstCSVRow(*admins);
    }
    details.plugins = extensionsOf(
        query({"plugin", "list", "--format=json", "--fields=name,status,version,update"}),
        "failed to parse plugin list");
    details.themes = extensionsOf(
        query({"theme", "list", "--format=json", "--fields=name,status,version,update"}),
        "failed to parse theme list");
    return details;
}

// Once the site is located the answer is 200, even if the queries brought back nothing.
void WordPressHandler::GetDetails(http::Context& ctx) const {
    auto req = ctx.bindJson<WPDetailsRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    auto site = locate(ctx, *req);
    if (!site) return;
    ctx.envelope(200, toJson(readWPDetails(*site)), nullptr, "OK");
}

}  // namespace tamrel::wordpress
