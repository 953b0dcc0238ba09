#pragma once

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::firewall {

// Registers the routes of the firewall and intrusion blocking: nftables rules, flood protection,
// GeoIP blocking, fail2ban jails.
void registerFirewallRoutes(RouteSetup& setup);

}  // namespace tamrel::firewall
