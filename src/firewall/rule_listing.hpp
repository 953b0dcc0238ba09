#pragma once

#include <stop_token>
#include <vector>

#include "core/error/error.hpp"
#include "core/nft/nft_listing.hpp"

namespace tamrel::firewall {

// The rules of table inet filter's chains input, output and forward, in that order, with their
// handles. Fails only when input cannot be listed; a chain output or forward that cannot be
// listed adds nothing.
Result<std::vector<nft::parsedRule>> listFirewallRules(std::stop_token stop);

}  // namespace tamrel::firewall
