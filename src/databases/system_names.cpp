/*
 * Decides whether a database, account or role belongs to the servers rather than a customer. Fixed
 * name lists are answered in memory; what only the server knows is asked with a query that yields
 * a row or nothing. A failed query stays an error and never turns into "no", so a caller must
 * handle it before reading the bool.
 */
#include "databases/system_names.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "core/mariadb/mysql_client.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "databases/dump_loading/loading_account.hpp"
#include "databases/postgres.hpp"

namespace tamrel::databases {

namespace {

// Only `name` is lowered, so an entry of `names` with a capital letter would never match.
template <size_t N>
bool inLowerCase(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::ranges::find(names, text::toLowerAscii(name)) != names.end();
}

// A query that answers one row when its condition holds.
Result<bool> anyRow(Result<std::string> rows) {
    if (!rows) return std::unexpected(rows.error());
    return !text::trimSpace(*rows).empty();
}

}  // namespace

bool isSystemMariaDBDatabase(std::string_view name) {
    static constexpr std::array<std::string_view, 6> names = {
        "information_schema", "mysql", "performance_schema", "sys", "phpmyadmin", "mariadb"};
    return inLowerCase(names, name);
}

// The local name checks come first and spare the query. An account without an "access" key gives
// NULL there, which is not <> 0, so it does not count as privileged.
Result<bool> isUnmanagedMariaDBAccount(std::string_view user) {
    static constexpr std::array<std::string_view, 3> names = {"root", "mysql", "mariadb.sys"};
    if (inLowerCase(names, user)) return true;
    if (patterns::matches(patterns::pmaTempUserPattern(), user)) return true;
    if (isDumpLoadingAccountName(user)) return true;
    // "access" holds the global privilege bits; 0 is USAGE alone.
    return anyRow(mariadb::runMySQLQuery(
        fmt::format("SELECT 1 FROM mysql.global_priv WHERE User = '{}' AND "
                    "CAST(JSON_VALUE(Priv, '$.access') AS UNSIGNED) <> 0 LIMIT 1",
                    mariadb::escapeSQLString(user))));
}

Result<bool> accountHasGrantOn(std::string_view user, std::string_view database) {
    return anyRow(mariadb::runMySQLQuery(fmt::format(
        "SELECT 1 FROM mysql.db WHERE User = '{}' AND Host = 'localhost' AND Db IN ('{}', '{}') "
        "LIMIT 1",
        mariadb::escapeSQLString(user),
        mariadb::escapeSQLString(mariadb::escapeGrantWildcards(database)),
        mariadb::escapeSQLString(database))));
}

bool isSystemPGDatabase(std::string_view name) {
    static constexpr std::array<std::string_view, 3> names = {"postgres", "template0", "template1"};
    return inLowerCase(names, name);
}

// The pattern check must stay ahead of the query, because `role` goes into the SQL text without
// escaping.
Result<bool> isPGSuperuserRole(std::stop_token stop, std::string_view role) {
    if (!patterns::matches(patterns::dbNamePattern(), role)) {
        return fail("invalid role name", ErrorCode::invalidInput);
    }
    // Answers for postgres even when the cluster cannot be asked.
    if (text::toLowerAscii(role) == "postgres") return true;
    return anyRow(runPGSuperuser(
        std::move(stop), "",
        fmt::format("SELECT 1 FROM pg_roles WHERE rolsuper AND lower(rolname) = lower('{}');\n",
                    role)));
}

}  // namespace tamrel::databases
