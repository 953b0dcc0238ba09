/*
 * Builds the nftables rules the agent wants in the inet filter table and plans the commands for
 * those a chain lacks. Settings become checked values, values become rules, and the planners
 * compare each rule with a chain listing passed in by the caller. A rule is recognised by its
 * quoted comment alone, so new wording in a comment makes the rule count as missing and plans it
 * again beside the old one. The planners only return commands; running them is left to the caller,
 * which should pass a current listing.
 */
#include "firewall/default_rules.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/config/settings.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "core/nft/nft_values.hpp"
#include "core/sshd/ssh_port.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"
#include "firewall/nft_base.hpp"
#include "firewall/quic_rule.hpp"

namespace tamrel::firewall {

namespace {

// Splits at spaces, so no single nft argument written this way may contain one; "49152-49999"
// stays one word.
std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> words;
    for (std::string_view word : text::splitFields(text, " ")) words.emplace_back(word);
    return words;
}

NftRule fixed(std::string_view words, std::string_view comment) {
    return {wordsOf(words), std::string(comment)};
}

// Gives for example: add rule inet filter input tcp dport 80 accept comment "…". A position is the
// handle of a standing rule: with "insert" the new rule lands directly before it, and without a
// position "insert" means the head of the chain and "add" its end.
PlannedRule command(std::string_view verb, std::string_view chain, const NftRule& rule,
                    std::optional<long> position = std::nullopt) {
    PlannedRule planned;
    planned.args = {std::string(verb), "rule", "inet", "filter", std::string(chain)};
    if (position) {
        planned.args.emplace_back("position");
        planned.args.push_back(std::to_string(*position));
    }
    planned.args.insert(planned.args.end(), rule.words.begin(), rule.words.end());
    planned.args.emplace_back("comment");
    // The quotes belong to the argument itself: nft parses its arguments as one text, where a
    // comment with spaces must be quoted.
    planned.args.push_back(nft::quotedComment(rule.comment));
    planned.comment = rule.comment;
    return planned;
}

// Shared by the drop rule and the search for its handle in smtpEgressPlan; the two must use the
// same text, or the accept rules would no longer find their place ahead of the drop.
constexpr std::string_view smtpDropComment =
    "SMTP-Egress-Block - Kunden koennen nicht direkt zu fremden MX (Spam-Schutz)";

// The handle of the first line of a listing that holds the comment, or 0.
long handleOfComment(std::string_view listing, std::string_view comment) {
    const std::string quoted = nft::quotedComment(comment);
    for (std::string_view line : text::splitOn(listing, '\n')) {
        if (line.find(quoted) != std::string_view::npos) return nft::handleOf(line);
    }
    return 0;
}

}  // namespace

// A bad value costs only its own rule: the function still returns, and defaultInputRules leaves
// out what is unset.
DefaultRuleValues currentDefaultRuleValues(const Config& cfg) {
    DefaultRuleValues values;
    const std::string ssh = sshd::configuredSSHPort();
    if (auto port = nft::nftPort(ssh)) {
        values.sshPort = *port;
    } else {
        logWarn("firewall: SSH port is no port number, SSH rule skipped",
                {{"port", ssh}, {"error", port.error()}});
    }
    if (auto port = nft::nftPort(cfg.agentPort)) {
        values.agentPort = *port;
    } else {
        logWarn("firewall: AGENT_PORT is no port number, agent rule skipped",
                {{"port", cfg.agentPort}, {"error", port.error()}});
    }
    const char* env = config::settingText("AGENT_TRUSTED_SOURCE");
    const std::string trusted(text::trimSpace(env != nullptr ? env : ""));
    if (trusted.empty()) {
        // Set but empty differs from unset: empty opens the agent port to every source, unset
        // leaves the agent rule out.
        values.trustedSource = "";
    } else if (auto source = nft::nftSource(trusted)) {
        values.trustedSource = *source;
    } else {
        logWarn("firewall: AGENT_TRUSTED_SOURCE is no address or prefix, agent rule skipped",
                {{"source", trusted}, {"error", source.error()}});
        // A mistyped source must not end up as the empty one, which would open the port to
        // everybody, so the agent rule is dropped altogether.
        values.agentPort.reset();
    }
    return values;
}

// The rule for established connections stands first, so packets of known connections are accepted
// without passing the port rules.
std::vector<NftRule> defaultInputRules(const DefaultRuleValues& v) {
    std::vector<NftRule> rules = {
        fixed("ct state established,related accept",
              "Bestehende Verbindungen - Antworten auf ausgehende Anfragen erlauben"),
        fixed("iif lo ip saddr 127.0.0.1 ip daddr 127.0.0.1 accept",
              "Loopback - Lokale Kommunikation zwischen Diensten (nur echtes 127.0.0.1, nicht "
              "pasta-Pseudo-Loopback)"),
        fixed("iif lo ip6 saddr ::1 ip6 daddr ::1 accept",
              "Loopback IPv6 - Lokale Kommunikation zwischen Diensten"),
    };
    if (v.sshPort) {
        rules.push_back(
            {{"tcp", "dport", *v.sshPort, "accept"}, "SSH - Sichere Fernwartung des Servers"});
    }
    rules.push_back(fixed("tcp dport 80 accept", "HTTP - Webseiten unverschluesselt"));
    rules.push_back(fixed("tcp dport 443 accept", "HTTPS - Webseiten verschluesselt (SSL/TLS)"));
    rules.push_back(fixed("udp dport 443 accept", quicRuleComment));
    rules.push_back(fixed("tcp dport 3443 accept", "Panel-UI - tamrel Sitedesk (HTTPS)"));
    if (v.agentPort && v.trustedSource) {
        NftRule agent{{}, std::string(agentRuleComment)};
        if (!v.trustedSource->empty()) {
            agent.words = {std::string(nft::sourceFamilyWord(*v.trustedSource)), "saddr",
                           *v.trustedSource};
        }
        for (const char* word : {"tcp", "dport"}) agent.words.emplace_back(word);
        agent.words.push_back(*v.agentPort);
        agent.words.emplace_back("accept");
        rules.push_back(std::move(agent));
    }
    const std::pair<const char*, const char*> rest[] = {
        {"tcp dport 25 accept", "SMTP - E-Mail-Empfang (Postfix)"},
        {"tcp dport 465 accept", "SMTPS - E-Mail-Versand verschluesselt"},
        {"tcp dport 587 accept", "Submission - E-Mail-Versand fuer Clients (STARTTLS)"},
        {"tcp dport 993 accept", "IMAPS - E-Mail-Abruf verschluesselt (Dovecot)"},
        {"tcp dport 995 accept", "POP3S - E-Mail-Abruf POP3 verschluesselt"},
        {"tcp dport 21 accept", "FTP - Dateiuebertragung (ProFTPD)"},
        {"tcp dport 990 accept", "FTPS - Dateiuebertragung verschluesselt"},
        {"tcp dport 49152-49999 accept",
         "FTP Passive - Daten-Ports fuer Passive-Mode (ProFTPD PassivePorts)"},
        {"tcp dport 53 accept", "DNS TCP - Namensaufloesung TCP (PowerDNS)"},
        {"udp dport 53 accept", "DNS UDP - Namensaufloesung UDP (PowerDNS)"},
        {"icmp type echo-request accept", "Ping - Server-Erreichbarkeit pruefen (ICMP)"},
        {"meta l4proto ipv6-icmp accept",
         "ICMPv6 - Neighbor Discovery/NDP (zwingend fuer IPv6-Konnektivitaet)"},
    };
    for (const auto& [words, comment] : rest) rules.push_back(fixed(words, comment));
    return rules;
}

// Order carries the meaning: nft takes the first verdict that matches, so the accepts for
// loopback, root and postfix must precede the drop. Without a postfix id its rule is left out and
// mail sent under that account to port 25 of other hosts meets the drop.
std::vector<NftRule> smtpEgressRules(std::optional<uid_t> postfix) {
    std::vector<NftRule> rules = {
        fixed("oif lo accept", "Egress Loopback - lokale Submission (127.0.0.1) erlaubt"),
        fixed("meta skuid 0 tcp dport 25 accept", "SMTP-Egress erlaubt fuer root (MTA-Zustellung)"),
    };
    if (postfix) {
        rules.push_back(
            {{"meta", "skuid", std::to_string(*postfix), "tcp", "dport", "25", "accept"},
             "SMTP-Egress erlaubt fuer Postfix (MTA-Zustellung)"});
    }
    rules.push_back(fixed("tcp dport 25 drop", smtpDropComment));
    return rules;
}

// Traffic through lo does not match, so local services on these ports stay reachable. The port is
// part of the comment, which keeps the rules of the block apart in a listing.
NftRule demoEgressRule(std::string_view port) {
    return {
        {"oifname", "!=", "lo", "tcp", "dport", std::string(port), "drop"},
        fmt::format("Demo-Egress-Block Port {} - Demo darf nicht zu fremden Hosts egressen", port)};
}

// The set is spread over several words, "{", "0,", the id and "}", which nft reads together as {
// 0, 33 } for id 33. The reset makes a refused connection fail at once instead of waiting for a
// timeout.
NftRule apacheBackendRule(uid_t webServerUid) {
    return {{"ip", "daddr", "127.0.0.1", "tcp", "dport", "7080", "meta", "skuid", "!=", "{", "0,",
             std::to_string(webServerUid), "}", "reject", "with", "tcp", "reset"},
            "Apache-Backend - nur Nginx und root erreichen 127.0.0.1:7080"};
}

std::vector<PlannedRule> apacheBackendPlan(std::string_view listing, uid_t webServerUid) {
    NftRule rule = apacheBackendRule(webServerUid);
    if (listingHasComment(listing, rule.comment)) return {};
    return {command("insert", "output", rule)};
}

std::optional<uid_t> webServerUid() {
    auto account = host::lookupUserAccount("www-data");
    if (!account) return std::nullopt;
    return account->uid;
}

// Searching with the quotes compares whole comments: one that is merely the beginning of another
// is not taken for it.
bool listingHasComment(std::string_view listing, std::string_view comment) {
    return listing.find(nft::quotedComment(comment)) != std::string_view::npos;
}

// Only comments are compared: a rule standing with other words, such as an earlier port, counts as
// present and is not planned.
std::vector<PlannedRule> appendMissing(std::string_view chain, const std::vector<NftRule>& rules,
                                       std::string_view listing) {
    std::vector<PlannedRule> plan;
    for (const NftRule& rule : rules) {
        if (!listingHasComment(listing, rule.comment)) plan.push_back(command("add", chain, rule));
    }
    return plan;
}

// Suppose only the drop rule stands, with handle 9. The loopback rule is inserted before 9, then
// the root rule before 9, which gives loopback, root, drop: the block's own order. With an empty
// listing the handle is 0 and all rules are appended in that same order.
std::vector<PlannedRule> smtpEgressPlan(std::string_view listing, std::optional<uid_t> postfix) {
    const long drop = handleOfComment(listing, smtpDropComment);
    std::vector<PlannedRule> plan;
    for (const NftRule& rule : smtpEgressRules(postfix)) {
        if (listingHasComment(listing, rule.comment)) continue;
        // Relies on the verdict being the last word of each rule in smtpEgressRules.
        const bool accepts = rule.words.back() == "accept";
        plan.push_back(accepts && drop > 0 ? command("insert", "output", rule, drop)
                                           : command("add", "output", rule));
    }
    return plan;
}

bool demoEgressEnabled() {
    const char* env = config::settingText("AGENT_DEMO_EGRESS");
    return env != nullptr && std::string_view(env) == "true";
}

// Inserting at the head puts these drops before the accepts of the SMTP block, so with the
// demonstration block in place even root and postfix cannot reach port 25 of other hosts.
std::vector<PlannedRule> demoEgressPlan(std::string_view listing) {
    std::vector<PlannedRule> plan;
    for (std::string_view port : demoEgressPorts) {
        NftRule rule = demoEgressRule(port);
        if (listingHasComment(listing, rule.comment)) continue;
        plan.push_back(command("insert", "output", rule));
        plan.back().port = port;
    }
    return plan;
}

std::optional<uid_t> postfixUid() {
    auto account = host::lookupUserAccount("postfix");
    if (!account) return std::nullopt;
    return account->uid;
}

// Joins with single spaces and adds no quoting. This works because the comment, the one argument
// with spaces, already carries its quotes from command().
std::string scriptLine(const PlannedRule& rule) {
    std::string line;
    for (const std::string& arg : rule.args) {
        if (!line.empty()) line += ' ';
        line += arg;
    }
    return line;
}

}  // namespace tamrel::firewall
