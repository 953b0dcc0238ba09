#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::databases {

// Registers the routes of the databases and FTP accounts: MariaDB and PostgreSQL, phpMyAdmin
// sign-on, FTP users and TLS, master FTP.
void registerDatabaseRoutes(RouteSetup& setup);

}  // namespace tamrel::databases
