#pragma once

#include <string>
#include <tuple>

#include "core/config/agent_paths.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/json/fields.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

// The stored flood-protection setting (agentpaths::floodProtectionState()), read by GET
// /api/v1/firewall/flood.
struct floodState {
    bool Enabled = false;
    int RatePerSecond = 60;
};

// The body of POST /api/v1/firewall/flood.
struct floodProtectionRequest {
    bool Enabled = false;
    int RatePerSecond = 0;
    static constexpr auto fields() {
        using R = floodProtectionRequest;
        return std::tuple{field("enabled", &R::Enabled),
                          field("rate_per_second", &R::RatePerSecond)};
    }
};

// What a flood-protection change works with: the agent's settings, the nft runs' stop and
// deadline, and the files the setting and the ruleset are saved to.
struct FloodContext {
    const Config& cfg;
    nft::Call call{};
    std::string stateFile = agentpaths::floodProtectionState();
    std::string rulesetFile = nft::rulesetFile();
};

// Applies the request to the running ruleset, saves the ruleset and then the setting, and gives
// the setting as stored. Fails as applyFloodProtection does; the setting is then left as it was.
Result<floodState> setFloodProtection(const floodProtectionRequest& request,
                                      const FloodContext& context);

// Brings the running ruleset to the setting and saves it. The old flood rules and sets go and,
// when enabled, the two dynamic address sets and the two rules (IPv6 first) that drop new TCP
// connections to 22, 21, 25, 80 and 443 from one source over `rate` per second (60 when the rate
// is 0 or less) come in the same nft transaction, so a failure leaves the previous rules in place.
// Fails with "nftables base: …", "apply flood protection: …" or the save's error.
Result<void> applyFloodProtection(const FloodContext& context, bool enabled, int rate);

// Writes the setting to `file` as {"enabled":…,"rate_per_second":…} (a rate of 0 or less as 60),
// mode 0644; a failure is only logged.
void writeFloodState(bool enabled, int rate,
                     const std::string& file = agentpaths::floodProtectionState());

// The setting stored in `file`; a missing or unreadable file, or one that is not such an object,
// reads as off at 60, and a rate of 0 or less as 60.
floodState readFloodState(const std::string& file = agentpaths::floodProtectionState());

}  // namespace tamrel::firewall
