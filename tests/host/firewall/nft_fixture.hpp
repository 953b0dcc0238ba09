#pragma once

// What the firewall tests read back from nft in the sandbox's own network namespace.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_tools.hpp"

namespace tamrel::test {

// "nft [-a] list chain inet filter <chain>", or the empty text when it cannot be listed.
inline std::string chainListing(const std::string& chain, bool handles = false) {
    CommandResult r =
        runShell(std::string("nft ") + (handles ? "-a " : "") + "list chain inet filter " + chain);
    return r.status == 0 ? r.output : "";
}

inline std::string rulesetListing() {
    return runShell("nft list ruleset").output;
}

// The rule lines of a chain listing (headers, hook line and braces left out), trimmed.
inline std::vector<std::string> ruleLines(const std::string& listing) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line = line.substr(first);
        if (line.starts_with("table ") || line.starts_with("chain ") || line.starts_with("type ") ||
            line == "}") {
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// The comments of a chain's rules in listing order ("" for a rule without one).
inline std::vector<std::string> commentsOf(const std::string& listing) {
    std::vector<std::string> comments;
    for (const std::string& line : ruleLines(listing)) {
        size_t at = line.find("comment \"");
        comments.push_back(
            at == std::string::npos ? "" : line.substr(at + 9, line.find('"', at + 9) - (at + 9)));
    }
    return comments;
}

// An empty ruleset and no saved file.
inline void resetFirewall() {
    shell("nft flush ruleset && rm -f /etc/nftables.conf");
}

// Debian's stock ruleset file, loaded: table inet filter with the three chains on policy accept.
inline void loadDebianStockRuleset() {
    shell(
        "printf '#!/usr/sbin/nft -f\\n\\nflush ruleset\\n\\ntable inet filter {\\n"
        "\\tchain input {\\n\\t\\ttype filter hook input priority filter;\\n\\t}\\n"
        "\\tchain forward {\\n\\t\\ttype filter hook forward priority filter;\\n\\t}\\n"
        "\\tchain output {\\n\\t\\ttype filter hook output priority filter;\\n\\t}\\n}\\n' "
        "> /etc/nftables.conf && nft -f /etc/nftables.conf");
}

}  // namespace tamrel::test
