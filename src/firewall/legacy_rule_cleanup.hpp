#pragma once

#include <string_view>
#include <vector>

namespace tamrel::firewall {

// The handles of the input chain's accept rules of earlier panel and agent generations, in
// listing order, from "nft -a list chain inet filter input": the port-3000 panel rule always, the
// others only once the chain holds their replacement (the HTTPS panel rule for port 3443, the
// current agent-port rule for port 50000). A line without a handle comment is never collected.
std::vector<long> legacyFirewallHandles(std::string_view chainListing);

// Deletes those rules, the last collected first, and saves the live ruleset for the next boot
// (persistRuleset; a failed save is logged at Warn). A host without the table, without nft or
// without legacy rules is left as it is, its boot file not written.
void CleanupLegacyFirewallRules();

}  // namespace tamrel::firewall
