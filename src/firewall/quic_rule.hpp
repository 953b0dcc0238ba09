#pragma once

#include <string_view>

namespace tamrel::firewall {

// The comment of the default input rule that accepts QUIC (UDP 443).
inline constexpr std::string_view quicRuleComment = "QUIC/HTTP3 - Schnelles Webprotokoll (UDP)";

// Adds the rule accepting UDP 443 to the input chain of table inet filter unless that chain
// mentions "udp dport 443" already, and saves the ruleset to nft::rulesetFile(). Without the
// table (or nft) nothing happens; failures are logged, never returned.
void ensureQuicRule();

}  // namespace tamrel::firewall
