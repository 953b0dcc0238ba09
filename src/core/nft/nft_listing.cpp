/*
 * Turns the text of one chain listing into rule records by plain searches, with no full nft parser
 * behind it. parseNftTextOutput walks the lines, cuts the handle and the comment off each, then
 * searches what is left for the verdict, protocol, ports and source. Each cut shortens the same
 * `line` view, so the order of the steps decides what the later searches can see. Those views
 * point into `output`, while the records returned own their text.
 */
#include "core/nft/nft_listing.hpp"

#include <charconv>
#include <cstdio>

#include "core/nft/nft_run.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::nft {

namespace {

// The members between "{" and the first "}" of `text` (which begins with "{"), trimmed, empty
// ones dropped, joined by ", ".
std::string setMembers(std::string_view text, size_t close) {
    // `close` is the index of "}" in `text`, so close - 1 characters lie between the braces: "{
    // 80, 443 }" has close 10, the 9 characters " 80, 443 " are split, and the result is "80,
    // 443".
    std::string joined;
    for (std::string_view member : text::splitOn(text.substr(1, close - 1), ',')) {
        member = text::trimSpace(member);
        if (member.empty()) continue;
        if (!joined.empty()) joined += ", ";
        joined += member;
    }
    return joined;
}

std::string firstWord(std::string_view text) {
    auto words = text::splitFields(text, " \t");
    return words.empty() ? std::string() : std::string(words.front());
}

std::string sourceOf(std::string_view rule) {
    // The first prefix found decides. Without a brace the source is the next word, so a set
    // reference such as "@blocked" comes back as written.
    for (std::string_view prefix : {"ip6 saddr ", "ip saddr "}) {
        size_t at = rule.find(prefix);
        if (at == std::string_view::npos) continue;
        std::string_view rest = rule.substr(at + prefix.size());
        if (rest.starts_with('{')) {
            size_t close = rest.find('}');
            return close == std::string_view::npos ? std::string() : setMembers(rest, close);
        }
        return firstWord(rest);
    }
    return {};
}

}  // namespace

std::string extractPortSpec(std::string_view rule, std::string_view prefix) {
    size_t at = rule.find(prefix);
    if (at == std::string_view::npos) return {};
    std::string_view rest = text::trimSpace(rule.substr(at + prefix.size()));
    if (rest.starts_with('{')) {
        size_t close = rest.find('}');
        if (close != std::string_view::npos) return setMembers(rest, close);
    }
    return firstWord(rest);
}

std::vector<parsedRule> parseNftTextOutput(std::string_view output, std::string_view chain) {
    std::vector<parsedRule> rules;
    for (std::string_view raw : text::splitOn(output, '\n')) {
        std::string_view line = text::trimSpace(raw);
        if (line.empty() || line.starts_with("table ") || line.starts_with("chain ") ||
            line.starts_with("type ") || line == "}") {
            continue;
        }
        parsedRule rule;
        rule.Chain = chain;
        if (size_t at = line.find("# handle "); at != std::string_view::npos) {
            // The handle has to be read before the cut below takes it out of `line`.
            rule.Handle = handleOf(line);
            line = text::trimSpace(line.substr(0, at));
        }
        if (size_t at = line.find("comment \""); at != std::string_view::npos) {
            // 9 is the length of `comment "`, so `quoted` starts at the first character of the
            // comment itself.
            std::string_view quoted = line.substr(at + 9);
            rule.Comment = quoted.substr(0, quoted.find('"'));
            // Without a closing quote the line above has taken the whole rest of the line, so that
            // text is dropped again.
            if (quoted.find('"') == std::string_view::npos) rule.Comment.clear();
            line = text::trimSpace(line.substr(0, at));
        }
        for (std::string_view verdict : {"accept", "drop", "reject"}) {
            if (line.find(" " + std::string(verdict)) != std::string_view::npos) {
                rule.Action = verdict;
                break;
            }
        }
        std::string ports;
        if (line.find("tcp dport") != std::string_view::npos) {
            rule.Protocol = "tcp";
            ports = extractPortSpec(line, "tcp dport ");
        } else if (line.find("udp dport") != std::string_view::npos) {
            rule.Protocol = "udp";
            ports = extractPortSpec(line, "udp dport ");
        } else if (line.find("icmp type") != std::string_view::npos) {
            rule.Protocol = "icmp";
        }
        rule.Ports = ports;
        // from_chars stops at the first character that is no digit: "8000-8100" gives 8000 and
        // "80, 443" gives 80. Empty text or a set reference leaves the 0.
        long long port = 0;
        std::from_chars(ports.data(), ports.data() + ports.size(), port);
        rule.Port = port;
        rule.Source = sourceOf(line);
        if (rule.Action.empty() && line.find("ct state") == std::string_view::npos &&
            line.find("iif") == std::string_view::npos) {
            continue;
        }
        if (rule.Action.empty()) rule.Action = "accept";
        rules.push_back(std::move(rule));
    }
    return rules;
}

}  // namespace tamrel::nft
