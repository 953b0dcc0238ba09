/*
 * Builds the template style statement and turns the text printed by the database client and the
 * Joomla command line into typed rows. Database output is cut into lines and then into
 * tab-separated columns, and lines with too few columns are dropped. Command line output is parsed
 * as JSON without exceptions, so bad input shows up in the return value or in the problem text.
 * The functions keep no state between calls.
 */
#include "joomla/site/joomla_tables.hpp"

#include <re2/re2.h>

#include <charconv>

#include <fmt/format.h>

#include "core/json/json.hpp"

namespace tamrel::joomla {

namespace {

// The decimal value of `text`, 0 when it is not one whole.
long long joomlaDecimal(std::string_view text) {
    long long value = 0;
    // Parsing stops at the first character that is no digit, so "12a" ends early and gives 0. A
    // number too large for long long sets the error code and gives 0 as well.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Splits into at most limit columns, the last taking the rest with its tabs: with limit 3, a, b, c
// and d between tabs become a, b and "c<tab>d". An empty line gives one empty column. The views
// point into the line, so its text must outlive them.
std::vector<std::string_view> tabColumns(std::string_view line, size_t limit) {
    std::vector<std::string_view> columns;
    size_t start = 0;
    while (columns.size() + 1 < limit) {
        size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) break;
        columns.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    columns.push_back(line.substr(start));
    return columns;
}

template <class Each>
void eachNonEmptyLine(std::string_view output, Each each) {
    // For "a\nb" the lines start at 0 and 2, and the next start, 4, lies past the size 3 and ends
    // the loop. After a final line break there is one more round with an empty line, which is
    // skipped.
    for (size_t start = 0; start <= output.size();) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (!line.empty()) each(line);
        start = end + 1;
    }
}

}  // namespace

std::string templateStylesQuery(std::string_view db, std::string_view prefix) {
    // The names go between backticks unescaped, so they must already have passed the identifier
    // check of parseJoomlaConfigText. The prefix brings its own underscore: "shop" and "j_" give
    // `shop`.`j_template_styles`.
    return fmt::format(
        "SELECT id, template, title, home, client_id FROM `{}`.`{}template_styles` ORDER BY "
        "client_id, home DESC",
        db, prefix);
}

std::vector<JoomlaTemplate> parseTemplateRows(std::string_view output) {
    std::vector<JoomlaTemplate> rows;
    eachNonEmptyLine(output, [&](std::string_view line) {
        // With this limit there are never more than five columns; surplus tabs would land in
        // client_id, which then reads as 0.
        auto c = tabColumns(line, 5);
        if (c.size() != 5) return;
        rows.push_back({.id = joomlaDecimal(c[0]),
                        .templateName = std::string(c[1]),
                        .title = std::string(c[2]),
                        .home = std::string(c[3]),
                        .clientId = joomlaDecimal(c[4])});
    });
    return rows;
}

std::vector<JoomlaExt> parseExtensionRows(std::string_view output) {
    static const RE2 manifestVersion(R"re("version":"([^"]+)")re");
    while (output.ends_with('\n')) output.remove_suffix(1);
    std::vector<JoomlaExt> rows;
    eachNonEmptyLine(output, [&](std::string_view line) {
        auto c = tabColumns(line, std::string_view::npos);
        if (c.size() < 9) return;
        JoomlaExt row{.extensionId = joomlaDecimal(c[0]),
                      .name = std::string(c[1]),
                      .element = std::string(c[2]),
                      .type = std::string(c[3]),
                      .folder = std::string(c[4]),
                      .clientId = joomlaDecimal(c[5]),
                      .enabled = c[6] == "1",
                      .isProtected = c[7] == "1"};
        // A text search, not a JSON parse: "version":"1.2" gives 1.2, and without a match the
        // version stays empty.
        RE2::PartialMatch(c[8], manifestVersion, &row.version);
        rows.push_back(std::move(row));
    });
    return rows;
}

std::vector<JoomlaExtension> decodeCLIExtensions(std::string_view output,
                                                 std::optional<std::string>& problem) {
    std::vector<JoomlaExtension> list;
    // The last argument turns exceptions off; a syntax error gives a discarded value instead.
    Json parsed = Json::parse(output, nullptr, false);
    if (parsed.is_discarded()) {
        problem = "output is no JSON";
        return list;
    }
    if (!parsed.is_array()) {
        problem = "output is no JSON list";
        return list;
    }
    // An absent or null member keeps its default and is no problem. The contains test must come
    // first, since indexing a const object with a missing key is undefined. A later problem
    // overwrites an earlier one, so the last one found is reported.
    auto integer = [&](const Json& row, const char* key, long long& into) {
        if (!row.contains(key) || row[key].is_null()) return;
        if (row[key].is_number_integer()) {
            into = row[key].get<long long>();
        } else {
            problem = fmt::format("{} is not an integer", key);
        }
    };
    auto text = [&](const Json& row, const char* key, std::string& into) {
        if (!row.contains(key) || row[key].is_null()) return;
        if (row[key].is_string()) {
            into = row[key].get<std::string>();
        } else {
            problem = fmt::format("{} is not a text", key);
        }
    };
    for (const Json& row : parsed) {
        JoomlaExtension ext;
        // An entry that is no object still adds a row of defaults, so the list stays as long as
        // the JSON array.
        if (!row.is_object()) {
            problem = "entry is no JSON object";
        } else {
            integer(row, "extension_id", ext.extensionId);
            text(row, "name", ext.name);
            text(row, "type", ext.type);
            text(row, "element", ext.element);
            integer(row, "enabled", ext.enabled);
            text(row, "version", ext.version);
        }
        list.push_back(std::move(ext));
    }
    return list;
}

std::vector<JoomlaUserRow> parseUserRows(std::string_view output) {
    std::vector<JoomlaUserRow> rows;
    eachNonEmptyLine(output, [&](std::string_view line) {
        auto c = tabColumns(line, 8);
        if (c.size() < 8) return;
        // Filled by position, so the statement's columns and the members of JoomlaUserRow must
        // keep the same order.
        rows.push_back({std::string(c[0]), std::string(c[1]), std::string(c[2]), std::string(c[3]),
                        std::string(c[4]), std::string(c[5]), std::string(c[6]),
                        std::string(c[7])});
    });
    return rows;
}

std::optional<bool> coreUpdateAnnounced(std::string_view output) {
    Json parsed = Json::parse(output, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto found = parsed.find("version");
    if (found == parsed.end() || found->is_null()) return false;
    // A version that is not a string, such as a number, counts as announced; {"version":""} does
    // not.
    return !(found->is_string() && found->get<std::string>().empty());
}

}  // namespace tamrel::joomla
