#pragma once

namespace tamrel {

struct RouteSetup;

// Registers the routes of the firewall and intrusion blocking: nftables rules, flood protection,
// GeoIP blocking, fail2ban jails.
void registerFirewallRoutes(RouteSetup& setup);

}  // namespace tamrel
