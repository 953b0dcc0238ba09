/*
 * Turns the body of a rule request into the words of nft commands. validateRuleFields has to run
 * first, since it lower-cases the names and gathers the ports that buildRuleArgSets then takes as
 * given. The builder splits and checks the sources itself, groups them by address family and
 * produces one command per family, or a single one without an address match when there are no
 * sources.
 */
#include "firewall/rule_request.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/net/ip_text.hpp"
#include "core/patterns/tables.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::firewall {

namespace {

std::string joinedPorts(const std::vector<long long>& ports) {
    std::string out;
    for (long long port : ports) {
        if (!out.empty()) out += ", ";
        out += std::to_string(port);
    }
    return out;
}

// The comment ends up between quotes in a script that is not escaped further, so quotes,
// semicolons and line breaks must not survive: Web "A"; test becomes Web A test. Bytes outside
// ASCII go too, which turns "Büro" into "Bro".
std::string safeComment(std::string_view comment) {
    std::string out;
    for (char c : comment) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == ' ' || c == '_' || c == '-' || c == '.';
        if (keep) out += c;
    }
    return out;
}

}  // namespace

std::vector<long long> addRuleRequest::normalizedPorts() const {
    std::vector<long long> given = Ports;
    if (given.empty() && Port > 0) given.push_back(Port);
    std::vector<long long> out;
    // A linear search keeps the order: 443, 80, 443 becomes 443, 80.
    for (long long port : given) {
        if (std::ranges::find(out, port) == out.end()) out.push_back(port);
    }
    return out;
}

std::string validateRuleFields(addRuleRequest& r) {
    r.Chain = text::toLowerAscii(r.Chain);
    r.Protocol = text::toLowerAscii(r.Protocol);
    r.Action = text::toLowerAscii(r.Action);
    // The ports are gathered before the checks so that a lone "port" passes through the same range
    // check as a list.
    r.Ports = r.normalizedPorts();
    r.Port = 0;
    if (!nftRuleChains.contains(r.Chain)) return "Chain must be one of: input, output, forward";
    if (!nftRuleActions.contains(r.Action)) return "Action must be one of: accept, drop, reject";
    if (!r.Ports.empty()) {
        // The protocol matters only with ports; without them it is neither checked here nor
        // written into the command.
        if (!nftRuleProtocols.contains(r.Protocol)) return "Protocol must be one of: tcp, udp";
        for (long long port : r.Ports) {
            // A 0 inside "ports" is refused here, while "port" 0 counts as not given.
            if (port < 1 || port > 65535) return "Port must be between 1 and 65535";
        }
    } else {
        if (r.Action == "accept") return "A port is required for accept rules";
        if (text::trimSpace(r.Source).empty())
            return "A full block (all ports) requires a source IP";
    }
    return {};
}

Result<void> validateIPOrCIDR(std::string_view text) {
    if (text.find('/') == std::string_view::npos) {
        if (!net::isIPOrCIDR(text)) return failf("invalid IP address: {}", text);
        return {};
    }
    if (!net::isIPOrCIDR(text)) {
        return wrap("invalid CIDR", Error(fmt::format("bad address or prefix length {:?}", text)));
    }
    return {};
}

Result<std::vector<std::string>> splitSources(std::string_view text) {
    std::vector<std::string> entries;
    for (std::string_view entry : text::splitFields(text, ",; \t\r\n")) {
        if (auto ok = validateIPOrCIDR(entry); !ok) return std::unexpected(ok.error());
        // Entries are compared as text, so two spellings of one address both stay.
        if (std::ranges::find(entries, entry) == entries.end()) entries.emplace_back(entry);
    }
    return entries;
}

std::string_view sourceFamily(std::string_view source) {
    auto canonical = net::canonicalIPOrCIDR(source);
    // The canonical form turns an IPv4-mapped address into plain IPv4.
    if (canonical && canonical->find(':') != std::string::npos) return "ip6";
    return "ip";
}

Result<RuleArgSets> buildRuleArgSets(std::string_view chain, std::string_view protocol,
                                     const std::vector<long long>& ports, std::string_view action,
                                     std::string_view source, std::string_view comment) {
    auto sources = splitSources(source);
    if (!sources) return std::unexpected(sources.error());
    RuleArgSets sets;
    // A chain stops at the first rule that accepts or drops a packet, so a block appended behind a
    // matching accept would not be reached.
    sets.verb = action == "drop" || action == "reject" ? "insert" : "add";

    std::vector<std::string> tail;
    if (ports.size() == 1) {
        tail = {std::string(protocol), "dport", std::to_string(ports.front())};
    } else if (ports.size() > 1) {
        // The whole set is one argument: ports 80 and 443 give "{ 80, 443 }".
        tail = {std::string(protocol), "dport", "{ " + joinedPorts(ports) + " }"};
    }
    tail.emplace_back(action);
    if (std::string kept = safeComment(comment); !kept.empty()) {
        tail.emplace_back("comment");
        tail.push_back("\"" + kept + "\"");
    }
    const std::vector<std::string> head = {sets.verb, "rule", "inet", "filter", std::string(chain)};

    // Puts the address match between head and tail, because the verdict has to follow the matches
    // and the comment comes last. Ports 80 and 443, accept and the comment Web give: add rule inet
    // filter input, the match, tcp dport { 80, 443 } accept comment "Web".
    auto vector = [&](std::vector<std::string> match) {
        std::vector<std::string> args = head;
        args.insert(args.end(), match.begin(), match.end());
        args.insert(args.end(), tail.begin(), tail.end());
        sets.vectors.push_back(std::move(args));
    };
    if (sources->empty()) {
        // Without an address match the rule applies to IPv4 and IPv6 alike, since the table is of
        // family inet.
        vector({});
        return sets;
    }
    // "ip saddr" matches only IPv4 and "ip6 saddr" only IPv6, so mixed sources cannot share a
    // rule. A vector of pairs keeps the order of first occurrence, and the keys are views of the
    // literals that sourceFamily returns, so they stay valid.
    std::vector<std::pair<std::string_view, std::vector<std::string>>> families;
    for (const std::string& entry : *sources) {
        std::string_view family = sourceFamily(entry);
        auto it = std::ranges::find(families, family, [](const auto& f) { return f.first; });
        if (it == families.end()) {
            families.push_back({family, {entry}});
        } else {
            it->second.push_back(entry);
        }
    }
    for (const auto& [family, entries] : families) {
        // One source is written plainly; several become a set in braces, as with the ports.
        std::string list = entries.size() == 1 ? entries.front() : "{ ";
        if (entries.size() > 1) {
            for (size_t i = 0; i < entries.size(); ++i) list += (i ? ", " : "") + entries[i];
            list += " }";
        }
        vector({std::string(family), "saddr", list});
    }
    return sets;
}

}  // namespace tamrel::firewall
