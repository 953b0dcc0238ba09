#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::security {

// Registers the routes of the application security and host hardening: ModSecurity, malware scans,
// SSH and update settings, the security audit, site security posture.
void registerSecurityRoutes(RouteSetup& setup);

}  // namespace tamrel::security
