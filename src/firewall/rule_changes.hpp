#pragma once

#include <stop_token>
#include <string>

#include "core/config/config.hpp"
#include "core/json/json.hpp"
#include "firewall/nft_base.hpp"
#include "firewall/rule_request.hpp"

namespace tamrel::firewall {

// What a rule change came to, as its route answers it. A rule that is live but could not be
// saved for the next boot answers 200 with an error text.
struct RuleChangeOutcome {
    int status = 200;
    Json data = nullptr;
    Json error = nullptr;
    std::string message{};
};

// What every rule change works with: the agent's settings (its own port stays reachable when the
// base is set up), the request's stop, and the file the ruleset is saved to.
struct RuleChangeContext {
    const Config& cfg;
    std::stop_token stop{};
    std::string rulesetFile = nft::rulesetFile();
};

// Checks and normalises the rule, sets the base up, puts the rule in place as one nft
// transaction (one vector per address family, so a rule that fails for one family leaves nothing
// behind) and saves the ruleset. 201 with the rule; 400 for a bad rule; 500 when nothing changed.
RuleChangeOutcome addFirewallRule(addRuleRequest request, const RuleChangeContext& context);

// As addFirewallRule, then deletes the rule with the request's handle; 200 with the new rule.
// The new rule stays when the old one cannot be deleted (500, nothing is lost either way).
RuleChangeOutcome updateFirewallRule(updateRuleRequest request, const RuleChangeContext& context);

// Deletes the rule with the handle from its chain and saves the ruleset.
RuleChangeOutcome deleteFirewallRule(const deleteRuleRequest& request,
                                     const RuleChangeContext& context);

}  // namespace tamrel::firewall
