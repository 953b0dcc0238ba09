#pragma once

#include <string>
#include <string_view>

#include "firewall/geoip/cidr_text.hpp"

namespace tamrel::firewall {

// The comment texts the agent recognises its GeoIP rules by, the removed management exception
// included, which is no longer written.
bool isGeoRuleLine(std::string_view listingLine);

// What one apply puts into table inet filter.
struct GeoRulePlan {
    bool allowMode = false;
    bool allowACME = true;
    bool countriesChosen = false;  // no country: the sets are made, no rule goes in
    CidrLists countries;
    CidrLists allowed;
    CidrLists bots;
};

// One nft script, applied as one transaction, that replaces the GeoIP state whole: it deletes
// the GeoIP rules of `inputListing` ("nft -a list chain inet filter input") by handle, deletes
// and remakes the six interval sets (geoblock, geoblock6, geoallow, geoallow6, geobots,
// geobots6) with their elements, and, when countries were chosen, inserts the rule block at the
// head of input: top first, established connections, (allow mode) loopback, ACME on port 80,
// allow list, bots, then the country rules (drop in block mode; accept followed by a bare drop in
// allow mode). Exceptions with nothing to match are left out. Every entry has passed
// net::isIPOrCIDR and goes in as nftElement.
std::string geoRuleScript(std::string_view inputListing, const GeoRulePlan& plan);

}  // namespace tamrel::firewall
