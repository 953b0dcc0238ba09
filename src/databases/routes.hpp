#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::databases {

// Registers the routes of the databases: MariaDB and PostgreSQL, phpMyAdmin sign-on.
void registerDatabaseRoutes(RouteSetup& setup);

}  // namespace tamrel::databases
