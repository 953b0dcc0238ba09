#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::firewall {

// The firewall routes under /api/v1/firewall. Every change works on table inet filter, sets its
// base up first (ensureNftablesBase, so a ruleset the nftables service flushed never comes back as
// a drop policy without the rules that keep the host reachable), applies a rule change as one nft
// transaction and saves the ruleset after it.
struct FirewallHandler {
    const Config* cfg = nullptr;

    // GET /status: whether the nftables service is active.
    void Status(http::Context& ctx) const;
    // GET /rules: the rules of input, output and forward with their handles.
    void ListRules(http::Context& ctx) const;
    // POST /toggle: starts ("enabled" true) or stops the nftables service.
    void Toggle(http::Context& ctx) const;
    // POST /rules: adds one rule; drop and reject at the top of the chain, accept at its end.
    void AddRule(http::Context& ctx) const;
    // PUT /rules: adds the new rule, then deletes the one with the handle.
    void UpdateRule(http::Context& ctx) const;
    // DELETE /rules: deletes the rule with the handle.
    void DeleteRule(http::Context& ctx) const;
    // GET /geoip: the stored GeoIP settings and the keys of the known bots.
    void GetGeoBlock(http::Context& ctx) const;
    // POST /geoip: applies GeoIP settings (the caller's own address joins the allow list) and
    // installs the weekly refresh timer.
    void SetGeoBlock(http::Context& ctx) const;
    // POST /geoip/refresh: applies the stored settings again with fresh lists.
    void RefreshGeoBlock(http::Context& ctx) const;
    // GET /flood: the stored flood-protection setting.
    void GetFloodProtection(http::Context& ctx) const;
    // POST /flood: switches flood protection on at a rate, or off.
    void SetFloodProtection(http::Context& ctx) const;
};

}  // namespace tamrel::firewall
