#pragma once

#include <string>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/nft/nft_paths.hpp"
#include "core/nft/nft_run.hpp"

namespace tamrel::firewall {

// Makes sure table inet filter exists with its three base chains: input and forward on policy
// drop, output on policy accept, each a filter chain at priority 0 of its hook. A host already so
// set up only has its chains listed. Whenever the table or the input chain is missing, or input is
// not yet on policy drop, the chains are set up together with the missing default input rules
// and egress blocks (default_rules.hpp) in one nft transaction, so input never drops traffic
// with no way in (SSH, the agent's port, established and loopback traffic). Otherwise a missing
// output or forward chain is added alone, and a failure there is only logged at Warn ("nft add
// chain failed"). Gives the number of rules the set-up added (0 on a host already set up); fails
// with "nft add table: …" when the table cannot be made.
Result<int> ensureNftablesBase(const Config& cfg, const nft::Call& call = {});

// Saves the host's whole live ruleset to `file` (the boot file nft::rulesetFile() unless given):
// "#!/usr/sbin/nft -f", "flush ruleset", an empty line, then "nft list ruleset" unchanged. The file
// is written only once "nft -c -f" accepts the new text, beside the old one and renamed over it (an
// existing file keeps its owner and mode, a new one gets 0755), so a failed save leaves the
// previous file whole. Saves are serialised: two overlapping saves never leave the older listing in
// the file. Fails with "nft list ruleset: …", "check ruleset: …" or "write <file>: …".
Result<void> persistRuleset(const nft::Call& call = {},
                            const std::string& file = nft::rulesetFile());

}  // namespace tamrel::firewall
