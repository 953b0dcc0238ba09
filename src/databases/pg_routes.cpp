/*
 * Answers the HTTP requests that create and delete PostgreSQL databases and change a role's
 * password. Each handler binds its JSON body, turns away protected databases or superuser roles,
 * and then leaves the work to a single provisioning, dropping or password call that gets the
 * request's stop token. A helper that refuses has already sent its answer, so the handler returns
 * without writing another. Failures of the work itself are logged and answered with 500.
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "databases/database_handler.hpp"
#include "databases/postgres.hpp"
#include "databases/refusals.hpp"
#include "databases/system_names.hpp"

namespace tamrel::databases {

namespace {

// The key names match those of the MariaDB request, so a client can send the same body to either
// route.
struct CreatePGDatabaseRequest {
    std::string dbName;
    std::string dbUser;
    std::string dbPassword;

    static constexpr auto fields() {
        using R = CreatePGDatabaseRequest;
        return std::tuple{requiredField("db_name", &R::dbName),
                          requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword).password()};
    }
};

// Both names come from the body: "pg" takes the place in the path where a MariaDB deletion carries
// its database name.
struct DeletePGDatabaseRequest {
    std::string dbName;
    std::string dbUser;

    static constexpr auto fields() {
        using R = DeletePGDatabaseRequest;
        return std::tuple{requiredField("db_name", &R::dbName),
                          requiredField("db_user", &R::dbUser)};
    }
};

// No database is named, because a PostgreSQL role and its password belong to the whole server and
// not to one database.
struct PGPasswordRequest {
    std::string dbUser;
    std::string dbPassword;

    static constexpr auto fields() {
        using R = PGPasswordRequest;
        return std::tuple{requiredField("db_user", &R::dbUser),
                          requiredField("db_password", &R::dbPassword).password()};
    }
};

}  // namespace

void DatabaseHandler::CreatePG(http::Context& ctx) const {
    constexpr std::string_view failed = "PostgreSQL-Datenbank konnte nicht erstellt werden";
    auto req = ctx.bindJsonOr400<CreatePGDatabaseRequest>();
    if (!req) return;
    // The database is judged before the role, so a request that names both a system database and a
    // superuser is answered for the database.
    if (isSystemPGDatabase(req->dbName)) return answerSystemDatabase(ctx, req->dbName);
    if (refusePGSuperuser(ctx, req->dbUser, failed)) return;
    // The stop token is handed on so that a stop of the request can reach the running work.
    auto made = provisionPGDatabase(ctx.stopToken(), req->dbName, req->dbUser, req->dbPassword);
    if (!made) {
        logError("pg database create failed", {{"error", made.error()}, {"db_name", req->dbName}});
        return ctx.envelope(500, nullptr, made.error().text(), failed);
    }
    logInfo("pg database created", {{"db_name", req->dbName}, {"role", req->dbUser}});
    // The answer carries only the database name; the role appears in the log line above but not in
    // the data.
    ctx.envelope(201, Json{{"db_name", req->dbName}}, nullptr, "PostgreSQL-Datenbank erstellt");
}

void DatabaseHandler::DeletePG(http::Context& ctx) const {
    constexpr std::string_view failed = "PostgreSQL-Datenbank konnte nicht gelöscht werden";
    auto req = ctx.bindJsonOr400<DeletePGDatabaseRequest>();
    if (!req) return;
    if (isSystemPGDatabase(req->dbName)) return answerSystemDatabase(ctx, req->dbName);
    // Must stay ahead of the drop, which is given the role as well as the database.
    if (refusePGSuperuser(ctx, req->dbUser, failed)) return;
    if (auto dropped = dropPGDatabase(ctx.stopToken(), req->dbName, req->dbUser); !dropped) {
        logError("pg database delete failed",
                 {{"error", dropped.error()}, {"db_name", req->dbName}});
        return ctx.envelope(500, nullptr, dropped.error().text(), failed);
    }
    logInfo("pg database deleted", {{"db_name", req->dbName}, {"role", req->dbUser}});
    ctx.envelope(200, nullptr, nullptr, "PostgreSQL-Datenbank gelöscht");
}

void DatabaseHandler::ChangePG(http::Context& ctx) const {
    constexpr std::string_view failed = "PostgreSQL-Passwort konnte nicht geändert werden";
    auto req = ctx.bindJsonOr400<PGPasswordRequest>();
    if (!req) return;
    // The role is the only name in this request, so it is the only one to judge before the change.
    if (refusePGSuperuser(ctx, req->dbUser, failed)) return;
    if (auto changed = changePGPassword(ctx.stopToken(), req->dbUser, req->dbPassword); !changed) {
        // The entry names the role the change was meant for and leaves out the password.
        logError("pg password change failed", {{"error", changed.error()}, {"role", req->dbUser}});
        return ctx.envelope(500, nullptr, changed.error().text(), failed);
    }
    logInfo("pg password changed", {{"role", req->dbUser}});
    ctx.envelope(200, nullptr, nullptr, "PostgreSQL-Passwort geändert");
}

}  // namespace tamrel::databases
