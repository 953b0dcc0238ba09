/*
 * Decides whether a MariaDB creation may take its database and account names, by querying the
 * server through the mysql client and judging the text that comes back. The conflict check first
 * asks whether each name exists, and only when both do does it look at the grants and then at the
 * password hash. Its answer stays true only while the caller keeps the name guard it took
 * beforehand. A query that fails is handed on as an error and is never read as "does not exist".
 */
#include "databases/mariadb_name_claim.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <fmt/format.h>

#include "core/mariadb/mysql_client.hpp"
#include "core/text/trim_space.hpp"
#include "databases/accounts/account_grants.hpp"

namespace tamrel::databases {

namespace {

// One lock set for the whole process, made on first use. Two sets would not exclude each other's
// holders.
KeyedLocks& mariaDBNameLocks() {
    static KeyedLocks locks;
    return locks;
}

// Existence is read from the output alone: a match prints "1", no match prints nothing, so text
// that is empty after trimming means false.
Result<bool> claimRowExists(const std::string& query) {
    auto rows = mariadb::runMySQLQuery(query);
    if (!rows) return std::unexpected(rows.error());
    return !text::trimSpace(*rows).empty();
}

Result<bool> claimedDatabaseExists(std::string_view database) {
    // BINARY compares the bytes, so "Shop" and "shop" count as two names whatever the collation of
    // the column.
    return claimRowExists(
        fmt::format("SELECT 1 FROM information_schema.SCHEMATA WHERE BINARY SCHEMA_NAME = '{}'",
                    mariadb::escapeSQLString(database)));
}

// The stored form of `password` for the server's native password plugin: "*" and the upper-case
// hex of SHA-1 over the SHA-1 of the password.
std::string nativePasswordHash(std::string_view password) {
    unsigned char inner[EVP_MAX_MD_SIZE];
    unsigned char outer[EVP_MAX_MD_SIZE];
    unsigned int innerLength = 0;
    unsigned int outerLength = 0;
    EVP_Digest(password.data(), password.size(), inner, &innerLength, EVP_sha1(), nullptr);
    // The second digest runs over the 20 raw bytes of the first, not over their hex text. The
    // result is 41 characters long: "*" and 40 hex digits.
    EVP_Digest(inner, innerLength, outer, &outerLength, EVP_sha1(), nullptr);
    std::string hash = "*";
    for (unsigned int i = 0; i < outerLength; ++i) hash += fmt::format("{:02X}", outer[i]);
    return hash;
}

}  // namespace

MariaDBNamesGuard lockMariaDBNames(std::string_view database, std::string_view user) {
    MariaDBNamesGuard guard;
    // The prefix keeps the two kinds of name apart. With user and database both "shop" the keys
    // are "account shop" and "database shop"; without it this call would ask for one key twice
    // while holding it. An empty name leaves its optional empty.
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

Result<bool> mariaDBAccountHasPassword(std::string_view user, std::string_view host,
                                       std::string_view password) {
    // The stored hash comes back through the client's output; neither it nor the password
    // stands in a command line.
    auto rows = mariadb::runMySQLQuery(fmt::format(
        "SELECT plugin, authentication_string FROM mysql.user WHERE BINARY User = '{}' AND "
        "BINARY Host = '{}'",
        mariadb::escapeSQLString(user), mariadb::escapeSQLString(host)));
    if (!rows) return std::unexpected(rows.error());
    const std::string_view row = text::trimSpace(*rows);
    const size_t tab = row.find('\t');
    // The expected output is one row, "plugin<tab>hash". A missing account gives no tab and
    // several rows give a line feed; both count as not proven.
    if (tab == std::string_view::npos || row.find('\n') != std::string_view::npos) return false;
    const std::string_view plugin = row.substr(0, tab);
    const std::string_view stored = row.substr(tab + 1);
    if (plugin != "mysql_native_password") return false;
    const std::string given = nativePasswordHash(password);
    // The lengths must match first, because CRYPTO_memcmp reads given.size() bytes from both
    // sides. It takes the same time wherever the bytes differ.
    return stored.size() == given.size() &&
           CRYPTO_memcmp(stored.data(), given.data(), given.size()) == 0;
}

Result<std::optional<std::string>> databaseCreationConflict(std::string_view database,
                                                            std::string_view user,
                                                            std::string_view password) {
    auto dbExists = claimedDatabaseExists(database);
    if (!dbExists) return std::unexpected(dbExists.error());
    auto accountExists = mariaDBAccountExists(user, "localhost");
    if (!accountExists) return std::unexpected(accountExists.error());
    // With a new database only a new account passes: "shop" missing but "anna" present gives
    // "database account anna already exists".
    if (!*dbExists) {
        if (!*accountExists) return std::nullopt;
        return fmt::format("database account {} already exists", user);
    }
    if (*accountExists) {
        auto held = grantFormsHeld(user, "localhost", database);
        if (!held) return std::unexpected(held.error());
        if (!held->empty()) {
            // Names alone prove nothing: only the caller that knows the account's password runs
            // its own creation again.
            auto same = mariaDBAccountHasPassword(user, "localhost", password);
            if (!same) return std::unexpected(same.error());
            if (*same) return std::nullopt;
            return fmt::format(
                "database {} already exists and account {} does not log in with the password "
                "given",
                database, user);
        }
    }
    // Reached with a missing account as well as with one that holds no grant on the database, so
    // both get the same text.
    return fmt::format("database {} already exists and is not held by account {}", database, user);
}

}  // namespace tamrel::databases
