#include "firewall/routes.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"

namespace tamrel::firewall {

void registerFirewallRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    auto firewall = api.group("/firewall");
    firewall.get("/status", pending("FirewallHandler::Status"));
    firewall.get("/rules", pending("FirewallHandler::ListRules"));
    firewall.post("/rules", pending("FirewallHandler::AddRule"));
    firewall.put("/rules", pending("FirewallHandler::UpdateRule"));
    firewall.del("/rules", pending("FirewallHandler::DeleteRule"));
    firewall.post("/toggle", pending("FirewallHandler::Toggle"));
    firewall.get("/geoip", pending("FirewallHandler::GetGeoBlock"));
    firewall.post("/geoip", pending("FirewallHandler::SetGeoBlock"));
    firewall.post("/geoip/refresh", pending("FirewallHandler::RefreshGeoBlock"));
    firewall.get("/flood", pending("FirewallHandler::GetFloodProtection"));
    firewall.post("/flood", pending("FirewallHandler::SetFloodProtection"));

    auto fail2ban = api.group("/fail2ban");
    fail2ban.get("/jails", pending("Fail2banHandler::GetJails"));
    fail2ban.put("/jails/:name", pending("Fail2banHandler::UpdateJail"));
    fail2ban.del("/jails/:name/bans/:ip", pending("Fail2banHandler::UnbanIP"));
    fail2ban.post("/whitelist", pending("Fail2banHandler::SetWhitelist"));
}

}  // namespace tamrel::firewall
