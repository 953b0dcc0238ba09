#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::backup {

// Registers the routes of the backup, restore and disaster recovery routes.
void registerBackupRoutes(RouteSetup& setup);

}  // namespace tamrel::backup
