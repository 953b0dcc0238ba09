#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

// Single accept rules of the input chain that other parts of the agent change without the
// firewall routes. They find rules by the text of their match in nft's listing, whatever their
// comment. Every text is checked before any nft run (nft_values.hpp); a refused one fails with
// its check's error and changes nothing.

// Brings the agent port rules (input rules that accept TCP to the agent's port, AGENT_PORT) to
// the one wanted: limited to `source` (an address or prefix), or open to every source when it is
// empty. Adds the wanted rule when none is there, and only then deletes the others, so the port
// stays reachable when the add fails. Saves the ruleset to `rulesetFile` when something changed
// (a failed save is ignored). Gives whether a rule was added or deleted; fails with "nft list
// chain: …" or "nft add agent rule: …".
Result<bool> reconcileAgentPortRule(const Config& cfg, std::string_view source,
                                    const std::string& rulesetFile = nft::rulesetFile());

// Opens a TCP port: appends "tcp dport <port> accept" with the comment to the input chain (the
// base set up first) unless some input rule already accepts that port, then saves the ruleset.
// Fails with "ensure nftables base: …", "nft list chain: …", "nft add rule: …" or the save's
// error.
Result<void> addFirewallPortRule(const Config& cfg, const nft::Call& call, std::string_view port,
                                 std::string_view comment);

// Closes a TCP port: deletes every input rule that accepts it (whatever its source), then saves
// the ruleset. A failed delete is only logged. Nothing is saved when no rule matched.
Result<void> removeFirewallPortRule(const nft::Call& call, std::string_view port);

}  // namespace tamrel::firewall
