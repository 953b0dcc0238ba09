#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace tamrel::firewall {

// One rule the agent keeps: its match and verdict words (each one nft argument) and the comment
// that identifies it in its chain.
struct NftRule {
    std::vector<std::string> words;
    std::string comment;
};

// A command that puts one missing rule in place: the nft arguments from the verb on ("add rule
// inet filter input …", "insert rule inet filter output position 7 …").
struct PlannedRule {
    std::vector<std::string> args;
    std::string comment;
    std::string port;  // the demonstration block's port, for its log line
};

// The values the default input rules are built from, each already checked for nft
// (nft_values.hpp); an unset value leaves its rule out.
struct DefaultRuleValues {
    std::optional<std::string> sshPort;
    std::optional<std::string> agentPort;
    // Empty: the agent rule opens the port to every source.
    std::optional<std::string> trustedSource;
};

// The agent rule's comment; the port rules for other subsystems find the rule by its port.
inline constexpr std::string_view agentRuleComment =
    "Agent - Interne Kommunikation Controller-Agent";

// The values on this host now: the SSH port of the SSH server's configuration, the agent's port
// (AGENT_PORT) and AGENT_TRUSTED_SOURCE of the process environment, trimmed. A value that fails
// its check is logged at Warn and left unset.
DefaultRuleValues currentDefaultRuleValues(const Config& cfg);

// The 21 default input rules in the order they are checked and added; a rule whose value is
// unset is left out.
std::vector<NftRule> defaultInputRules(const DefaultRuleValues& values);

// The SMTP egress block of the output chain: loopback, root, postfix (only with its user id) and
// the drop rule, in this order.
std::vector<NftRule> smtpEgressRules(std::optional<uid_t> postfixUid);

// The ports of the demonstration egress block, in the order their rules are inserted.
inline constexpr std::string_view demoEgressPorts[] = {"25", "465", "587", "21", "22", "3306"};

// The demonstration block's rule for one port.
NftRule demoEgressRule(std::string_view port);

// The guard of the Apache backend on 127.0.0.1:7080, for the head of the output chain: a
// connection to it from any account other than root and the web server's (`webServerUid`, whose
// nginx workers proxy to it) is refused. The backend trusts the visitor address nginx passes and
// leaves directory passwords to nginx, so a customer's own PHP must never reach it directly.
NftRule apacheBackendRule(uid_t webServerUid);

// The command that inserts the guard at the head of the output chain, ahead of the loopback
// accept of the SMTP egress block, when the chain's listing lacks it.
std::vector<PlannedRule> apacheBackendPlan(std::string_view outputListing, uid_t webServerUid);

// The user id of the web server's account "www-data", when the user database has it.
std::optional<uid_t> webServerUid();

// True when `listing` holds the comment in double quotes.
bool listingHasComment(std::string_view listing, std::string_view comment);

// The commands that append the rules of `rules` missing from the chain's listing, in order.
std::vector<PlannedRule> appendMissing(std::string_view chain, const std::vector<NftRule>& rules,
                                       std::string_view listing);

// The commands for the SMTP egress rules missing from the output chain's listing (made with
// handles). Accept rules go in ahead of the block's drop rule when it is there already, where they
// can still match; the rest is appended in the block's order.
std::vector<PlannedRule> smtpEgressPlan(std::string_view outputListing,
                                        std::optional<uid_t> postfixUid);

// True when AGENT_DEMO_EGRESS of the process environment is exactly "true".
bool demoEgressEnabled();

// The commands that insert the missing demonstration rules at the head of the output chain, in
// the order of demoEgressPorts, so that a full block stands as 3306, 22, 21, 587, 465, 25.
std::vector<PlannedRule> demoEgressPlan(std::string_view outputListing);

// The user id of the account "postfix", when the user database has it.
std::optional<uid_t> postfixUid();

// One planned command as a line of an nft script.
std::string scriptLine(const PlannedRule& rule);

}  // namespace tamrel::firewall
