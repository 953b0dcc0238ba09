/*
 * Two handlers open and close short-lived database accounts. Creation checks the database name,
 * looks it up on the server, makes an account, grants it that one database and only then puts it
 * on the process-wide list, from which the sweep later drops it. Deletion takes the record off
 * that list first and then drops the account. The password leaves in the 201 answer alone; neither
 * the record nor the log lines here carry it.
 */
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "core/text/rfc3339.hpp"
#include "core/text/trim_space.hpp"
#include "databases/accounts/pma_temp_users.hpp"
#include "databases/database_handler.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

namespace {

struct CreatePMAUserRequest {
    std::string dbName;

    static constexpr auto fields() {
        return std::tuple{requiredField("db_name", &CreatePMAUserRequest::dbName)};
    }
};

// The expiry as the answer gives it: RFC 3339 in the host's local zone, with the fraction.
std::string expiryText(PMAClock::time_point at) {
    // The clock's own tick may differ between standard libraries, so the time becomes nanoseconds
    // first and is then split: 1'500'000'000 ns gives tv_sec 1 and tv_nsec 500'000'000.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    return text::rfc3339Local(
        timespec{.tv_sec = static_cast<time_t>(nanos.count() / 1'000'000'000),
                 .tv_nsec = static_cast<long>(nanos.count() % 1'000'000'000)});
}

}  // namespace

void DatabaseHandler::CreatePhpMyAdminSSOUser(http::Context& ctx) const {
    constexpr std::string_view failed = "Temp-User konnte nicht erstellt werden";
    auto req = ctx.bindJsonOr400<CreatePMAUserRequest>();
    if (!req) return;
    if (!patterns::matches(patterns::dbNamePattern(), req->dbName)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    // This must precede the lookup: a system schema does exist on the server, so it would be found
    // there and then granted.
    if (isSystemMariaDBDatabase(req->dbName)) {
        logWarn("pma sso: rejected system database", {{"db_name", req->dbName}});
        return ctx.envelope(403, nullptr, "system database",
                            "Zugriff auf Systemdatenbanken nicht erlaubt");
    }
    auto found = mariadb::runMySQLQuery(
        fmt::format("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = '{}'",
                    mariadb::escapeSQLString(req->dbName)));
    // No row means no such schema. A query that fails ends here too, so no account is made for an
    // unconfirmed database.
    if (!found || text::trimSpace(*found).empty()) {
        logWarn("pma sso: database not found in MariaDB", {{"db_name", req->dbName}});
        return ctx.envelope(404, nullptr, "database not found",
                            "Datenbank nicht in MariaDB gefunden");
    }

    // randomHex stops the process rather than hand out a guessable name or password.
    std::string username = "pma_" + text::randomHex(8);
    // The argument counts bytes, two digits each: 8 gives the 16 digits of the temporary name
    // form, 16 gives a password of 32.
    std::string password = text::randomHex(16);
    std::string account = fmt::format("'{}'@'localhost'", username);
    // This statement holds the password, so it goes through standard input and not the client's
    // argument list, which other processes may see. The GRANT below holds no secret.
    if (auto made = mariadb::runMySQLStmtStdin(fmt::format(
            "CREATE USER {} IDENTIFIED BY '{}'", account, mariadb::escapeSQLString(password)));
        !made) {
        // The client can report an error after the server has made the account, hence the drop; IF
        // EXISTS lets it pass when there is none.
        logError("pma sso: failed to create temp user", {{"error", made.error()}});
        (void)dropPMAUser(username);
        return ctx.envelope(500, nullptr, made.error().text(), failed);
    }
    // The database part of a GRANT is an identifier in which _ and % act as wildcards, so it needs
    // other quoting than the string literal of the lookup.
    if (auto granted =
            mariadb::runMySQLArg(fmt::format("GRANT ALL PRIVILEGES ON `{}`.* TO {}",
                                             mariadb::grantDatabaseName(req->dbName), account));
        !granted) {
        // The account exists by now but is not on the list, so the sweep would not find it; it has
        // to be dropped here.
        logError("pma sso: failed to grant temp user", {{"error", granted.error()}});
        (void)dropPMAUser(username);
        return ctx.envelope(500, nullptr, granted.error().text(), failed);
    }
    // CREATE USER and GRANT take effect by themselves, so a failed flush does not undo the setup.
    if (auto flushed = mariadb::runMySQLArg("FLUSH PRIVILEGES"); !flushed) {
        logWarn("pma sso: FLUSH PRIVILEGES failed", {{"error", flushed.error()}});
    }
    PMAClock::time_point expiresAt = PMAClock::now() + pmaTempUserLifetime;
    // Only now: a sweep never meets an account that is still being set up.
    pmaTempUsers().add({username, req->dbName, expiresAt});
    std::string expires = expiryText(expiresAt);
    logInfo("pma temp user created",
            {{"username", username}, {"db", req->dbName}, {"expires_at", expires}});
    ctx.envelope(201, Json{{"username", username}, {"password", password}, {"expires_at", expires}},
                 nullptr, "Temp-User erstellt");
}

void DatabaseHandler::DeletePhpMyAdminSSOUser(http::Context& ctx) const {
    std::string username(ctx.param("username"));
    // The pattern keeps this route to names of the temporary form; other accounts cannot be
    // dropped through it.
    if (!patterns::matches(patterns::pmaTempUserPattern(), username)) {
        return ctx.envelope(400, nullptr, "invalid username", "Ungültiger Benutzername");
    }
    // An unknown name is no error here nor in the drop, so a repeated delete also answers 200.
    pmaTempUsers().remove(username);
    if (auto dropped = dropPMAUser(username); !dropped) {
        logWarn("pma sso: explicit delete failed",
                {{"username", username}, {"error", dropped.error()}});
        return ctx.envelope(500, nullptr, dropped.error().text(), "Löschen fehlgeschlagen");
    }
    logInfo("pma temp user explicitly deleted", {{"username", username}});
    ctx.envelope(200, nullptr, nullptr, "Temp-User gelöscht");
}

}  // namespace tamrel::databases
