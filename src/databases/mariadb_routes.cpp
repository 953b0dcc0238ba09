/*
 * Answers the HTTP requests that list, create and delete MariaDB databases and change their
 * account's password. The three changing handlers follow one path: bind the JSON body, judge the
 * names, turn away system databases and unmanaged accounts, then run the change and answer with
 * data, an error text and a German message. The binding and refusing helpers have already written
 * the answer when they report a refusal, so the handler just returns. Create also holds the name
 * guard from its conflict check until the creation has ended.
 */
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/mariadb/mysql_client.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "databases/database_handler.hpp"
#include "databases/mariadb_database.hpp"
#include "databases/mariadb_name_claim.hpp"
#include "databases/refusals.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

namespace {

// fields() pairs each JSON key with the member it fills, so a new member needs an entry there as
// well to be read from the body.
struct CreateDatabaseRequest {
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;

    static constexpr auto fields() {
        using R = CreateDatabaseRequest;
        return std::tuple{requiredField("db_name", &R::dbName),
                          requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword).password()};
    }
};

// The body names only the account, because the database to delete stands in the path.
struct DeleteDatabaseRequest {
    std::string dbUser;

    static constexpr auto fields() {
        return std::tuple{requiredField("db_user", &DeleteDatabaseRequest::dbUser)};
    }
};

// As with deletion the database comes from the path; the body carries the account and its new
// password.
struct PasswordRequest {
    std::string dbUser;
    std::string dbPassword;

    static constexpr auto fields() {
        using R = PasswordRequest;
        return std::tuple{requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword).password()};
    }
};

// The databases the list never shows, by their exact names.
bool hiddenFromList(std::string_view name) {
    // The comparison is case-sensitive, so a database called "MySQL" would be listed.
    return name == "information_schema" || name == "mysql" || name == "performance_schema" ||
           name == "sys";
}

}  // namespace

// Turns the client's text output, one database name per line, into the JSON list of the answer.
void DatabaseHandler::List(http::Context& ctx) const {
    auto rows = mariadb::runMySQLQuery("SHOW DATABASES");
    if (!rows) return ctx.envelope(500, nullptr, rows.error().text(), "failed to list databases");
    // Starts as null, not as an empty array: when every database is hidden, the answer carries
    // null as its data.
    Json names = nullptr;
    for (std::string_view line : text::splitOn(text::trimSpace(*rows), '\n')) {
        line = text::trimSpace(line);
        // The blank check also covers empty output, which then adds no name.
        if (line.empty() || hiddenFromList(line)) continue;
        names.push_back(line);
    }
    ctx.envelope(200, std::move(names), nullptr, "OK");
}

void DatabaseHandler::Create(http::Context& ctx) const {
    constexpr std::string_view failed = "Datenbank konnte nicht angelegt werden";
    auto req = ctx.bindJsonOr400<CreateDatabaseRequest>();
    if (!req) return;
    // DELETE /api/v1/databases/pg belongs to PostgreSQL: a MariaDB database of that name could
    // never be deleted again.
    if (!patterns::matches(patterns::dbNamePattern(), req->dbName) || req->dbName == "pg") {
        return ctx.envelope(400, nullptr, "invalid db_name",
                            "Datenbankname darf nur Buchstaben, Ziffern und Unterstriche "
                            "enthalten (max. 64 Zeichen)");
    }
    // The account name is held to the same pattern as the database name, which is why both
    // messages state the same characters and length.
    if (!patterns::matches(patterns::dbNamePattern(), req->dbUser)) {
        return ctx.envelope(400, nullptr, "invalid db_user",
                            "Datenbankbenutzer darf nur Buchstaben, Ziffern und Unterstriche "
                            "enthalten (max. 64 Zeichen)");
    }
    // System names are tested after the pattern, so a malformed name gets the 400 above and only a
    // well-formed one reaches this refusal.
    if (isSystemMariaDBDatabase(req->dbName)) return answerSystemDatabase(ctx, req->dbName);
    if (refuseUnmanagedMariaDBAccount(ctx, req->dbUser, failed)) return;

    // Creating would replace an existing account and grant it the database: another customer's
    // database or account is refused, the same creation run again (by a caller that knows the
    // account's password) goes on.
    auto names = lockMariaDBNames(req->dbName, req->dbUser);
    // Must come after the guard and before the creation. Without the guard two requests for "shop"
    // could both find it free, and the second would then take over what the first had just made.
    // The guard lives until this handler returns.
    auto conflict = databaseCreationConflict(req->dbName, req->dbUser, req->dbPassword);
    if (!conflict) return ctx.envelope(500, nullptr, conflict.error().text(), failed);
    // Two layers are read here: an error in `conflict` means the server could not be asked (500),
    // while a value inside it is the reason the names are taken (409).
    if (*conflict) {
        return ctx.envelope(409, nullptr, **conflict,
                            "Datenbank oder Datenbankbenutzer existiert bereits");
    }
    if (auto made = createMariaDBDatabase(req->dbName, req->dbUser, req->dbPassword); !made) {
        // The log entry names the database and the account but leaves the password out, as does
        // the answer below.
        logError("database creation failed",
                 {{"error", made.error()}, {"db_name", req->dbName}, {"db_user", req->dbUser}});
        return ctx.envelope(500, nullptr, made.error().text(), failed);
    }
    logInfo("database created", {{"db_name", req->dbName}, {"db_user", req->dbUser}});
    ctx.envelope(201, Json{{"db_name", req->dbName}, {"db_user", req->dbUser}}, nullptr,
                 "Datenbank erfolgreich angelegt");
}

void DatabaseHandler::Delete(http::Context& ctx) const {
    constexpr std::string_view failed = "Datenbank konnte nicht gelöscht werden";
    std::string dbName(ctx.param("db_name"));
    // The name from the path is judged before the body is read, so a bad path is answered first
    // even when the body is invalid too.
    if (!patterns::matches(patterns::dbNamePattern(), dbName)) {
        return ctx.envelope(400, nullptr, "invalid db_name", "Ungültiger Datenbankname");
    }
    auto req = ctx.bindJsonOr400<DeleteDatabaseRequest>();
    if (!req) return;
    if (!patterns::matches(patterns::dbNamePattern(), req->dbUser)) {
        return ctx.envelope(400, nullptr, "invalid db_user", "Ungültiger Datenbankbenutzer");
    }
    if (isSystemMariaDBDatabase(dbName)) return answerSystemDatabase(ctx, dbName);
    if (refuseUnmanagedMariaDBAccount(ctx, req->dbUser, failed)) return;

    // A failure can leave the deletion half done, for instance with the database gone and the
    // account still there. The same request can be sent again, since the drops pass over what no
    // longer exists.
    if (auto deleted = deleteMariaDBDatabase(dbName, req->dbUser); !deleted) {
        logError("database deletion failed",
                 {{"error", deleted.error()}, {"db_name", dbName}, {"db_user", req->dbUser}});
        return ctx.envelope(500, nullptr, deleted.error().text(), failed);
    }
    logInfo("database deleted", {{"db_name", dbName}, {"db_user", req->dbUser}});
    ctx.envelope(200, nullptr, nullptr, "Datenbank erfolgreich gelöscht");
}

void DatabaseHandler::ChangePassword(http::Context& ctx) const {
    constexpr std::string_view failed = "Passwort konnte nicht geändert werden";
    std::string dbName(ctx.param("db_name"));
    auto req = ctx.bindJsonOr400<PasswordRequest>("Ungültige Anfrage");
    if (!req) return;
    if (isSystemMariaDBDatabase(dbName)) return answerSystemDatabase(ctx, dbName);
    if (refuseUnmanagedMariaDBAccount(ctx, req->dbUser, failed)) return;

    // Logs and answers a failure in one place for the three steps below. It captures by reference,
    // so it must not outlive this call, and it returns nothing, which lets the handler write
    // `return failure(...)`.
    auto failure = [&](const Error& error) {
        logError("database password change failed",
                 {{"error", error}, {"db_name", dbName}, {"db_user", req->dbUser}});
        ctx.envelope(500, nullptr, error.text(), failed);
    };
    // Only the account of this database: the path names the database the password belongs to.
    auto granted = accountHasGrantOn(req->dbUser, dbName);
    // Being unable to read the grants is kept apart from holding none: the first passes on the
    // query's error, the second builds its own below.
    if (!granted) return failure(granted.error());
    if (!*granted) {
        // A missing grant is reported with the prefix "ALTER USER:" and status 500, the same form
        // a failing password statement takes, and the statement is not run.
        return failure(
            Error(fmt::format("ALTER USER: account '{}'@'localhost' holds no grant on database {}",
                              req->dbUser, dbName)));
    }
    if (auto changed = changeMariaDBPassword(req->dbUser, req->dbPassword); !changed) {
        return failure(changed.error());
    }
    logInfo("database password changed", {{"db_name", dbName}, {"db_user", req->dbUser}});
    ctx.envelope(200, nullptr, nullptr, "Passwort erfolgreich geändert");
}

}  // namespace tamrel::databases
