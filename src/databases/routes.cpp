/*
 * Maps the HTTP paths for databases and the host's PostgreSQL to the methods that answer them. Two
 * route groups hang off the API group in setup: /databases, served by one DatabaseHandler, and
 * /system, served by one SystemHandler. Each handler is created once and its shared pointer goes
 * into each route of its group, so requests meet the same const object and a bound method must be
 * const.
 */
#include "databases/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "databases/database_handler.hpp"
#include "databases/system_handler.hpp"

namespace tamrel::databases {

void registerDatabaseRoutes(RouteSetup& setup) {
    auto handler = std::make_shared<const DatabaseHandler>();
    http::RouteGroup& api = setup.api;
    auto databases = api.group("/databases");
    databases.get("", on(handler, &DatabaseHandler::List));
    databases.post("", on(handler, &DatabaseHandler::Create));
    databases.del("/:db_name", on(handler, &DatabaseHandler::Delete));
    databases.post("/user-limits", on(handler, &DatabaseHandler::SetDBUserLimits));
    databases.post("/pg", on(handler, &DatabaseHandler::CreatePG));
    // DELETE /databases/pg also fits "/:db_name" with db_name "pg", so the router's ranking of
    // fixed and named segments settles which method answers.
    databases.del("/pg", on(handler, &DatabaseHandler::DeletePG));
    databases.post("/pg/reset-password", on(handler, &DatabaseHandler::ChangePG));
    databases.put("/:db_name/password", on(handler, &DatabaseHandler::ChangePassword));
    databases.post("/:db_name/export", on(handler, &DatabaseHandler::Export));
    databases.post("/:db_name/import", on(handler, &DatabaseHandler::Import));
    databases.post("/import-ssh", on(handler, &DatabaseHandler::ImportDatabaseViaSSH));
    databases.post("/phpmyadmin-sso-user", on(handler, &DatabaseHandler::CreatePhpMyAdminSSOUser));
    databases.del("/phpmyadmin-sso-user/:username",
                  on(handler, &DatabaseHandler::DeletePhpMyAdminSSOUser));
    databases.post("/phpmyadmin-signon-token", on(handler, &DatabaseHandler::WriteSignonToken));
    databases.get("/:db_name/users", on(handler, &DatabaseHandler::ListUsers));
    databases.post("/:db_name/users", on(handler, &DatabaseHandler::CreateUser));
    // Two named segments: PUT /databases/shop/users/web1 carries db_name "shop" and username
    // "web1", the names under which the path values are known.
    databases.put("/:db_name/users/:username", on(handler, &DatabaseHandler::UpdateUserGrants));
    databases.del("/:db_name/users/:username", on(handler, &DatabaseHandler::DeleteUser));
    databases.post("/:db_name/users/:username/password",
                   on(handler, &DatabaseHandler::ResetUserPassword));

    auto systemHandler = std::make_shared<const SystemHandler>();
    auto system = api.group("/system");
    system.get("/postgres-status", on(systemHandler, &SystemHandler::PostgresStatus));
    system.post("/postgres-upgrade", on(systemHandler, &SystemHandler::PostgresUpgrade));
    system.post("/postgres-remote-access", on(systemHandler, &SystemHandler::EnsurePGRemoteAccess));
}

}  // namespace tamrel::databases
