#pragma once

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

// The stored flood-protection setting, read by GET /api/v1/firewall/flood.
inline constexpr const char* floodStatePath = "/etc/tamrel/floodprotection.json";

struct floodState {
    bool Enabled = false;
    int RatePerSecond = 60;
};

// Brings the running ruleset to the setting and saves it. The old flood rules and sets go and,
// when enabled, the two dynamic address sets and the two rules (IPv6 first) that drop new TCP
// connections to 22, 21, 25, 80 and 443 from one source over `rate` per second (60 when the rate
// is 0 or less) come in the same nft transaction, so a failure leaves the previous rules in place.
// Fails with "nftables base: …", "apply flood protection: …" or the save's error.
Result<void> applyFloodProtection(const Config& cfg, const nft::Call& call, bool enabled, int rate);

// Writes the setting as {"enabled":…,"rate_per_second":…} (a rate of 0 or less as 60), mode
// 0644; a failure is only logged.
void writeFloodState(bool enabled, int rate);

// The stored setting; a missing or unreadable file, or one that is not such an object, reads as
// off at 60, and a rate of 0 or less as 60.
floodState readFloodState();

}  // namespace tamrel::firewall
