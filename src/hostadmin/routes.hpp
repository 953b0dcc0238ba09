#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::hostadmin {

// Registers the routes of the host administration and logs: metrics, services, failure alerts,
// server settings, IP take-over, restricted commands, site and system logs, log forwarding.
void registerHostAdminRoutes(RouteSetup& setup);

}  // namespace tamrel::hostadmin
