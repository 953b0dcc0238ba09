/*
 * Gathers the details of one WordPress installation by running wp-cli queries in turn and turning
 * their text, JSON and CSV answers into plain fields. readWPDetails drives the queries; the
 * parsers work on text alone and run no command. A query that fails leaves its field empty or at
 * its default and the next one still runs, so the caller gets a WPDetails in which gaps stand for
 * failures.
 */
#include "wordpress/installation/wp_details.hpp"

#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::wordpress {

namespace {

// A missing or null member reads as "", so only a present value of another type, such as the
// number 6, is an error.
Result<std::string> textMember(const Json& row, const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::string();
    if (!it->is_string()) return failf("{} is not a string", key);
    return it->get<std::string>();
}

// A failed query gives an empty list without a log line; only an answer that arrived but does not
// parse is logged.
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

Result<std::vector<WPPlugin>> parseWPExtensionList(std::string_view output) {
    // With exceptions switched off, malformed text comes back as a discarded value, which the next
    // line turns into an ordinary error.
    Json list = Json::parse(output, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return fail("not a JSON list");
    std::vector<WPPlugin> rows;
    for (const Json& item : list) {
        if (!item.is_object()) return fail("row is not a JSON object");
        WPPlugin row;
        // Pointers to members let one loop fill three fields. The first bad member rejects the
        // whole list, not just its row.
        for (auto [key, member] :
             {std::pair{"name", &WPPlugin::name}, std::pair{"status", &WPPlugin::status},
              std::pair{"version", &WPPlugin::version}}) {
            auto text = textMember(item, key);
            if (!text) return std::unexpected(text.error());
            row.*member = std::move(*text);
        }
        auto update = item.find("update");
        row.update = update != item.end() && update->is_string() ? update->get<std::string>()
                                                                 : std::string("none");
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string coreUpdateState(std::string_view checkUpdateOutput) {
    Json list = Json::parse(checkUpdateOutput, nullptr, false);
    if (list.is_discarded() || !list.is_array()) return "unknown";
    for (const Json& item : list) {
        if (!item.is_object()) return "unknown";
    }
    return list.empty() ? "none" : "available";
}

std::string firstCSVRow(std::string_view csv) {
    // Trimming first removes the final line break, so a header alone has no '\n' left and gives
    // "". "user_login\nanna\n" gives "anna": the second find meets no further break, and substr
    // then takes all that remains.
    csv = text::trimSpace(csv);
    size_t header = csv.find('\n');
    if (header == std::string_view::npos) return {};
    std::string_view rest = csv.substr(header + 1);
    return std::string(text::trimSpace(rest.substr(0, rest.find('\n'))));
}

WPDetails readWPDetails(const WPSite& site, std::chrono::milliseconds limit) {
    auto query = [&](std::vector<std::string> args) { return wpCLIShort(site, args, limit); };
    WPDetails details;
    details.wpVersion = query({"core", "version"}).value_or("");
    // When this query fails, coreUpdate keeps its initial "unknown".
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

}  // namespace tamrel::wordpress
