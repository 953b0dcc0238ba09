/*
 * Reads the chains one by one through nft and joins their parsed rules into a single vector.
 */
#include "firewall/rule_listing.hpp"

#include <utility>

#include "core/nft/nft_run.hpp"

namespace tamrel::firewall {

Result<std::vector<nft::parsedRule>> listFirewallRules(std::stop_token stop) {
    const nft::Call call{.stop = std::move(stop)};
    exec::CheckedRun input = nft::listChain({"input"}, true, call);
    // The input chain stands for the whole table here: when it cannot be listed the caller gets an
    // error instead of an empty list.
    if (!input.ok()) return std::unexpected(input.error());
    std::vector<nft::parsedRule> rules = nft::parseNftTextOutput(input.result.out, "input");
    for (const char* chain : {"output", "forward"}) {
        exec::CheckedRun listed = nft::listChain({chain}, true, call);
        if (!listed.ok()) continue;
        for (nft::parsedRule& rule : nft::parseNftTextOutput(listed.result.out, chain)) {
            rules.push_back(std::move(rule));
        }
    }
    return rules;
}

}  // namespace tamrel::firewall
