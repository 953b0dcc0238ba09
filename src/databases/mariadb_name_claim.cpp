#include "databases/mariadb_name_claim.hpp"

#include <fmt/format.h>

#include "core/mariadb/mysql_client.hpp"
#include "core/text/trim_space.hpp"
#include "databases/accounts/account_grants.hpp"

namespace tamrel::databases {

namespace {

KeyedLocks& mariaDBNameLocks() {
    static KeyedLocks locks;
    return locks;
}

Result<bool> claimRowExists(const std::string& query) {
    auto rows = mariadb::runMySQLQuery(query);
    if (!rows) return std::unexpected(rows.error());
    return !text::trimSpace(*rows).empty();
}

Result<bool> claimedDatabaseExists(std::string_view database) {
    return claimRowExists(
        fmt::format("SELECT 1 FROM information_schema.SCHEMATA WHERE BINARY SCHEMA_NAME = '{}'",
                    mariadb::escapeSQLString(database)));
}

}  // namespace

MariaDBNamesGuard lockMariaDBNames(std::string_view database, std::string_view user) {
    MariaDBNamesGuard guard;
    if (!user.empty())
        guard.account.emplace(mariaDBNameLocks().lock(fmt::format("account {}", user)));
    if (!database.empty()) {
        guard.database.emplace(mariaDBNameLocks().lock(fmt::format("database {}", database)));
    }
    return guard;
}

Result<bool> mariaDBAccountExists(std::string_view user, std::string_view host) {
    return claimRowExists(
        fmt::format("SELECT 1 FROM mysql.user WHERE BINARY User = '{}' AND BINARY Host = '{}'",
                    mariadb::escapeSQLString(user), mariadb::escapeSQLString(host)));
}

Result<std::optional<std::string>> databaseCreationConflict(std::string_view database,
                                                            std::string_view user) {
    auto dbExists = claimedDatabaseExists(database);
    if (!dbExists) return std::unexpected(dbExists.error());
    auto accountExists = mariaDBAccountExists(user, "localhost");
    if (!accountExists) return std::unexpected(accountExists.error());
    if (!*dbExists) {
        if (!*accountExists) return std::nullopt;
        return fmt::format("database account {} already exists", user);
    }
    if (*accountExists) {
        auto held = grantFormsHeld(user, "localhost", database);
        if (!held) return std::unexpected(held.error());
        if (!held->empty()) return std::nullopt;
    }
    return fmt::format("database {} already exists and is not held by account {}", database, user);
}

}  // namespace tamrel::databases
