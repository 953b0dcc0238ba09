#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "core/json/json.hpp"
#include "joomla/site/joomla_config.hpp"

namespace tamrel::joomla {

// One template style of the installation's template_styles table.
struct JoomlaTemplate {
    long long id = 0;
    std::string templateName;
    std::string title;
    std::string home;  // as the table holds it: "1" for its client's default style
    long long clientId = 0;
    static constexpr auto fields() {
        using R = JoomlaTemplate;
        return std::tuple{field("id", &R::id), field("template", &R::templateName),
                          field("title", &R::title), field("home", &R::home),
                          field("client_id", &R::clientId)};
    }
};

// One row of the installation's extensions table, as the extension list answers it.
struct JoomlaExt {
    long long extensionId = 0;
    std::string name;
    std::string element;
    std::string type;
    std::string folder;
    long long clientId = 0;
    bool enabled = false;
    bool isProtected = false;
    std::string version;
    static constexpr auto fields() {
        using R = JoomlaExt;
        return std::tuple{field("extension_id", &R::extensionId),
                          field("name", &R::name),
                          field("element", &R::element),
                          field("type", &R::type),
                          field("folder", &R::folder),
                          field("client_id", &R::clientId),
                          field("enabled", &R::enabled),
                          field("protected", &R::isProtected),
                          field("version", &R::version)};
    }
};

// One extension as the Joomla command line lists it.
struct JoomlaExtension {
    long long extensionId = 0;
    std::string name;
    std::string type;
    std::string element;
    long long enabled = 0;
    std::string version;
    static constexpr auto fields() {
        using R = JoomlaExtension;
        return std::tuple{field("extension_id", &R::extensionId),
                          field("name", &R::name),
                          field("type", &R::type),
                          field("element", &R::element),
                          field("enabled", &R::enabled),
                          field("version", &R::version)};
    }
};

// The statement that reads the template styles of database `db` with table prefix `prefix`,
// default style first within each client.
std::string templateStylesQuery(std::string_view db, std::string_view prefix);

// The rows of templateStylesQuery's output: lines of five tab-separated columns (others
// skipped), numbers that do not read left 0.
std::vector<JoomlaTemplate> parseTemplateRows(std::string_view output);

// The rows of the extension list statement's output: lines of at least nine tab-separated
// columns; "enabled" and "protected" are the text "1"; "version" is the "version" member of the
// manifest cache in the ninth column.
std::vector<JoomlaExt> parseExtensionRows(std::string_view output);

// The command line's extension list (a JSON list of objects). A value that is no JSON list
// yields an empty list; a field of the wrong type is left zero and the rest kept. `problem` is
// set to why when anything did not decode.
std::vector<JoomlaExtension> decodeCLIExtensions(std::string_view output,
                                                 std::optional<std::string>& problem);

// One user as the panel lists them, every value the text the database client printed (a user
// without a group has "groups" "NULL").
struct JoomlaUserRow {
    std::string id;
    std::string name;
    std::string username;
    std::string email;
    std::string block;
    std::string registerDate;
    std::string lastvisitDate;
    std::string groups;
    static constexpr auto fields() {
        using R = JoomlaUserRow;
        return std::tuple{field("id", &R::id),
                          field("name", &R::name),
                          field("username", &R::username),
                          field("email", &R::email).email(),
                          field("block", &R::block),
                          field("registerDate", &R::registerDate),
                          field("lastvisitDate", &R::lastvisitDate),
                          field("groups", &R::groups)};
    }
};

// The users statement's output: each line of at least eight tab-separated fields (the eighth
// takes the rest) one user.
std::vector<JoomlaUserRow> parseUserRows(std::string_view output);

// Whether the command line's check-updates output announces an update: true for a JSON object
// whose "version" is neither null nor empty, false for one without, unset for anything else.
std::optional<bool> coreUpdateAnnounced(std::string_view output);

}  // namespace tamrel::joomla
