/*
 * Finds out which MariaDB accounts hold a grant on one database and what they may do there, by
 * running queries through the client and reading its text output. Accounts come from mysql.db,
 * privileges from SHOW GRANTS. Both searches look for the database under two names, the one with
 * its wildcards escaped and the one as it stands, so for my_db also my\_db. The parsing functions
 * work on text alone and run no query themselves, while the fetching ones pass a failed query's
 * error on unchanged.
 */
#include "databases/accounts/account_grants.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/mariadb/mysql_client.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "databases/accounts/grant_rules.hpp"
#include "databases/dump_loading/loading_account.hpp"

namespace tamrel::databases {

namespace {

// The client's batch output writes a backslash as two.
std::string asPrinted(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out.push_back(c);
        out.push_back(c);
    }
    return out;
}

// "Db IN (…)" of the two names a grant on `database` may be stored under.
std::string storedNamesCondition(std::string_view database) {
    // The wildcard escape comes first because its backslashes are part of the stored value; the
    // SQL escape then only carries that value through the string literal. For a name without
    // wildcards both entries are equal, which IN does not mind.
    return fmt::format("Db IN ('{}', '{}')",
                       mariadb::escapeSQLString(mariadb::escapeGrantWildcards(database)),
                       mariadb::escapeSQLString(database));
}

// The privilege list of one SHOW GRANTS line when it grants on one of `objects` ("`name`.*").
std::string_view privilegesOn(std::string_view line, const std::vector<std::string>& objects) {
    size_t grant = line.find("GRANT ");
    size_t on = line.find(" ON ");
    // The last condition also protects the length computed below: on - grant - 6 is unsigned and
    // would wrap round if " ON " came before the end of "GRANT ".
    if (grant == std::string_view::npos || on == std::string_view::npos || on < grant + 6) {
        return {};
    }
    std::string_view object = line.substr(on + 4);
    // The closing backtick in each object keeps `shop` from matching `shop2`, and " TO " must
    // follow at once, so the whole object has been compared.
    bool matches = std::ranges::any_of(objects, [&](const std::string& o) {
        return object.starts_with(o) && object.substr(o.size()).starts_with(" TO ");
    });
    // For "GRANT SELECT, INSERT ON `shop`.* TO …" grant is 0 and on is 20, so 14 characters from
    // position 6 are returned: "SELECT, INSERT". The view points into the caller's line and lives
    // no longer than that text.
    return matches ? line.substr(grant + 6, on - grant - 6) : std::string_view();
}

}  // namespace

std::vector<DatabaseAccount> parseAccountRows(std::string_view rows) {
    std::vector<DatabaseAccount> accounts;
    for (std::string_view line : text::splitOn(text::trimSpace(rows), '\n')) {
        line = text::trimSpace(line);
        size_t tab = line.find('\t');
        if (line.empty() || tab == std::string_view::npos) continue;
        std::string_view user = text::trimSpace(line.substr(0, tab));
        // Empty: anonymous; a loading account belongs to the agent's imports, not to the panel.
        if (user.empty() || isDumpLoadingAccountName(user)) continue;
        accounts.push_back({std::string(user), std::string(text::trimSpace(line.substr(tab + 1)))});
    }
    return accounts;
}

Result<std::vector<DatabaseAccount>> listDatabaseAccounts(std::string_view database) {
    auto rows = mariadb::runMySQLQuery(
        fmt::format("SELECT User, Host FROM mysql.db WHERE {}", storedNamesCondition(database)));
    if (!rows) return std::unexpected(rows.error());
    return parseAccountRows(*rows);
}

std::vector<std::string> grantsOnDatabase(std::string_view showGrants, std::string_view database) {
    std::vector<std::string> objects = {
        fmt::format("`{}`.*", asPrinted(mariadb::escapeGrantWildcards(database))),
        fmt::format("`{}`.*", asPrinted(database))};
    std::vector<std::string> found;
    for (std::string_view line : text::splitOn(showGrants, '\n')) {
        std::string_view privileges = privilegesOn(text::trimSpace(line), objects);
        if (privileges.empty()) continue;
        // Nothing can be added to the full list, so the search ends here and whatever was found on
        // earlier lines is replaced by it.
        if (privileges == "ALL PRIVILEGES") {
            auto all = allowedGrantPrivileges();
            return {all.begin(), all.end()};
        }
        // A column list such as "SELECT (a, b)" falls apart into "SELECT (a" and "b)". Neither
        // equals an allowed keyword, so both drop out below.
        for (std::string_view piece : text::splitOn(privileges, ',')) {
            piece = text::trimSpace(piece);
            // The two stored forms can each have a line of their own naming the same privilege,
            // hence the search for duplicates.
            if (isAllowedGrantPrivilege(piece) && std::ranges::find(found, piece) == found.end()) {
                found.emplace_back(piece);
            }
        }
    }
    return found;
}

Result<std::vector<std::string>> fetchUserGrantsOnDB(std::string_view user, std::string_view host,
                                                     std::string_view database) {
    auto grants = mariadb::runMySQLQuery(fmt::format("SHOW GRANTS FOR '{}'@'{}'",
                                                     mariadb::escapeSQLString(user),
                                                     mariadb::escapeSQLString(host)));
    // SHOW GRANTS fails for an account that does not exist, so that case comes back as an error
    // and not as an empty list.
    if (!grants) return std::unexpected(grants.error());
    return grantsOnDatabase(*grants, database);
}

Result<std::vector<std::string>> grantFormsHeld(std::string_view user, std::string_view host,
                                                std::string_view database) {
    std::string escaped = mariadb::escapeGrantWildcards(database);
    // One row per stored form: 1 for the escaped one, 0 for the one as it stands.
    auto rows = mariadb::runMySQLQuery(fmt::format(
        "SELECT Db = '{}' FROM mysql.db WHERE User = '{}' AND Host = '{}' AND {} ORDER BY 1 DESC",
        mariadb::escapeSQLString(escaped), mariadb::escapeSQLString(user),
        mariadb::escapeSQLString(host), storedNamesCondition(database)));
    if (!rows) return std::unexpected(rows.error());
    std::vector<std::string> forms;
    // Any piece other than "1" is taken for the plain name, so an account without rows must yield
    // no piece at all, or a grant it does not hold would be reported.
    for (std::string_view row : text::splitFields(*rows, "\n")) {
        forms.emplace_back(text::trimSpace(row) == "1" ? escaped : std::string(database));
    }
    return forms;
}

}  // namespace tamrel::databases
