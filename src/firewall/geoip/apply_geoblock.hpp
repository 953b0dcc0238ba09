#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "firewall/geoip/geo_state.hpp"
#include "firewall/geoip/refresh_timer.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

// The settings one apply brings into force.
struct GeoApplyRequest {
    std::vector<std::string> countries;  // normalised by the caller
    std::vector<std::string> allowIPs;
    bool allowACME = true;
    std::string mode;
    std::vector<std::string> bots;
    std::vector<customBot> customBots;
};

// The files an apply saves to: the stored settings, the boot ruleset, and the refresh units.
struct GeoFiles {
    std::string stateFile = agentpaths::geoBlockState();
    std::string rulesetFile = nft::rulesetFile();
    std::string refreshService = systemd::geoRefreshService();
    std::string refreshTimer = systemd::geoRefreshTimer();
};

// The number of IPv4 and IPv6 country networks the apply fetched.
struct GeoCounts {
    std::size_t v4 = 0;
    std::size_t v6 = 0;
};

// Brings GeoIP blocking to `request` within `call`'s deadline: sets the firewall's base up,
// fetches every country, bot and custom-bot list (at most 12 at once), then replaces the GeoIP
// sets and rules in one nft transaction (geoRuleScript), saves the ruleset and writes the state
// file with the normalised settings (the files of `files`). A country whose list does not arrive
// fails the apply before nft is touched; a bot source that fails only contributes nothing. A failed
// transaction leaves the previous sets, rules and state file as they were. Applies run their nft
// work one at a time. Fails with "nftables base: …", "country <cc>: …" or "nft -f: …".
Result<GeoCounts> applyGeoBlock(const Config& cfg, const nft::Call& call,
                                const GeoApplyRequest& request, const GeoFiles& files = {});

}  // namespace tamrel::firewall
