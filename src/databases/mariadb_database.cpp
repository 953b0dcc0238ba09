/*
 * Creates and deletes a customer's database together with its localhost account, and changes that
 * account's password. Each step is a separate client call with no transaction around them, so
 * creation notes beforehand what already existed and undoes only its own additions on failure.
 * Deletion does not roll back but uses IF EXISTS throughout, so it can be repeated after stopping
 * half way.
 */
#include "databases/mariadb_database.hpp"

#include <string>

#include <fmt/format.h>

#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/text/trim_space.hpp"
#include "databases/dump_loading/loading_account.hpp"
#include "databases/mariadb_name_claim.hpp"

namespace tamrel::databases {

namespace {

// Whether the database exists, by its exact name (the catalogue compares without regard to
// case unless asked to).
Result<bool> databaseExists(std::string_view database) {
    auto rows = mariadb::runMySQLQuery(
        fmt::format("SELECT 1 FROM information_schema.SCHEMATA WHERE BINARY SCHEMA_NAME = '{}'",
                    mariadb::escapeSQLString(database)));
    if (!rows) return std::unexpected(rows.error());
    // An existing database yields a row holding 1, a missing one no output at all.
    return !text::trimSpace(*rows).empty();
}

}  // namespace

Result<void> createMariaDBDatabase(std::string_view database, std::string_view user,
                                   std::string_view password) {
    std::string account = fmt::format("'{}'@'localhost'", mariadb::escapeSQLString(user));
    std::string name = mariadb::quoteIdentifierBody(database);

    // Both questions are asked before anything changes: IF NOT EXISTS and OR REPLACE succeed
    // either way, so afterwards nobody could tell what this call had made.
    auto existed = databaseExists(database);
    if (!existed) return std::unexpected(existed.error());
    auto accountExisted = mariaDBAccountExists(user, "localhost");
    if (!accountExisted) return std::unexpected(accountExisted.error());
    if (auto made = mariadb::runMySQLArg(fmt::format("CREATE DATABASE IF NOT EXISTS `{}`", name));
        !made) {
        return made;
    }
    // Results are dropped on purpose, so that the caller gets the error that caused the rollback
    // and not one from the cleanup.
    auto rollback = [&] {
        if (!*existed)
            (void)mariadb::runMySQLArg(fmt::format("DROP DATABASE IF EXISTS `{}`", name));
        // A repeated creation that fails keeps the account it found.
        if (!*accountExisted)
            (void)mariadb::runMySQLArg(fmt::format("DROP USER IF EXISTS {}", account));
    };

    // OR REPLACE drops an existing account along with its privileges, so the GRANT has to follow
    // it.
    if (auto made =
            mariadb::runMySQLStmtStdin(fmt::format("CREATE OR REPLACE USER {} IDENTIFIED BY '{}'",
                                                   account, mariadb::escapeSQLString(password)));
        !made) {
        rollback();
        return wrap("CREATE USER", made.error());
    }
    // GRANT reads _ and % in a database name as wildcards: unescaped, a grant on a_b would also
    // cover axb. Hence grantDatabaseName here and not the name used in CREATE DATABASE.
    if (auto granted = mariadb::runMySQLArg(fmt::format(
            "GRANT ALL PRIVILEGES ON `{}`.* TO {}", mariadb::grantDatabaseName(database), account));
        !granted) {
        rollback();
        return granted;
    }
    if (auto flushed = mariadb::runMySQLArg("FLUSH PRIVILEGES"); !flushed) {
        rollback();
        return flushed;
    }
    return {};
}

Result<void> deleteMariaDBDatabase(std::string_view database, std::string_view user) {
    for (const std::string& statement :
         {fmt::format("DROP DATABASE IF EXISTS `{}`", mariadb::quoteIdentifierBody(database)),
          fmt::format("DROP USER IF EXISTS '{}'@'localhost'", mariadb::escapeSQLString(user)),
          std::string("FLUSH PRIVILEGES")}) {
        // The first failure stops the deletion, and the loading account is then left in place too.
        if (auto done = mariadb::runMySQLArg(statement); !done) return done;
    }
    // The account that loaded dumps into the database goes with it.
    return dropDumpLoadingAccount(database);
}

Result<void> changeMariaDBPassword(std::string_view user, std::string_view password) {
    auto changed = mariadb::runMySQLStmtStdin(
        fmt::format("ALTER USER '{}'@'localhost' IDENTIFIED BY '{}'",
                    mariadb::escapeSQLString(user), mariadb::escapeSQLString(password)));
    if (!changed) return wrap("ALTER USER", changed.error());
    // ALTER USER has already put the new password into effect, so a failed flush is only a
    // warning; an error would suggest that the old password still works.
    if (auto flushed = mariadb::runMySQLArg("FLUSH PRIVILEGES"); !flushed) {
        logWarn("FLUSH PRIVILEGES after password change failed", {{"error", flushed.error()}});
    }
    return {};
}

}  // namespace tamrel::databases
