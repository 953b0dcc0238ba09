/*
 * Binds the HTTP paths under /firewall and /fail2ban to the methods of two handler objects. Both
 * handlers are const and shared by their routes, so requests change nothing in the handlers
 * themselves.
 */
#include "firewall/routes.hpp"

#include <memory>

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"
#include "firewall/fail2ban/fail2ban_handler.hpp"
#include "firewall/firewall_handler.hpp"

namespace tamrel::firewall {

void registerFirewallRoutes(RouteSetup& setup) {
    http::RouteGroup& api = setup.api;
    // The handler keeps the address of setup.cfg, not a copy, so that configuration has to outlive
    // the registered routes.
    auto handler = std::make_shared<const FirewallHandler>(FirewallHandler{.cfg = &setup.cfg});
    auto firewall = api.group("/firewall");
    firewall.get("/status", on(handler, &FirewallHandler::Status));
    firewall.get("/rules", on(handler, &FirewallHandler::ListRules));
    firewall.post("/rules", on(handler, &FirewallHandler::AddRule));
    // PUT and DELETE find their rule by the handle in the body, which is why they share the path
    // of the listing.
    firewall.put("/rules", on(handler, &FirewallHandler::UpdateRule));
    firewall.del("/rules", on(handler, &FirewallHandler::DeleteRule));
    firewall.post("/toggle", on(handler, &FirewallHandler::Toggle));
    firewall.get("/geoip", on(handler, &FirewallHandler::GetGeoBlock));
    firewall.post("/geoip", on(handler, &FirewallHandler::SetGeoBlock));
    firewall.post("/geoip/refresh", on(handler, &FirewallHandler::RefreshGeoBlock));
    firewall.get("/flood", on(handler, &FirewallHandler::GetFloodProtection));
    firewall.post("/flood", on(handler, &FirewallHandler::SetFloodProtection));

    auto fail2ban = api.group("/fail2ban");
    auto jails = std::make_shared<const Fail2banHandler>();
    fail2ban.get("/jails", on(jails, &Fail2banHandler::GetJails));
    fail2ban.put("/jails/:name", on(jails, &Fail2banHandler::UpdateJail));
    // Here the jail and the banned address are both taken from the path.
    fail2ban.del("/jails/:name/bans/:ip", on(jails, &Fail2banHandler::UnbanIP));
    fail2ban.post("/whitelist", on(jails, &Fail2banHandler::SetWhitelist));
}

}  // namespace tamrel::firewall
