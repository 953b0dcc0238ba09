#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::nft {

// One rule of a chain as the listing shows it to the panel.
struct parsedRule {
    long long Handle = 0;  // 0 when the line carries none
    std::string Chain;     // the chain listed
    std::string Protocol;  // "tcp", "udp", "icmp" or empty
    long long Port = 0;    // the first number of Ports, or 0
    std::string Ports;     // one port, a range, or a set's members joined by ", "
    std::string Source;    // an address or prefix, a set reference or members joined by ", "
    std::string Action;    // "accept", "drop" or "reject"
    std::string Comment;   // without its quotes

    static constexpr auto fields() {
        using R = parsedRule;
        return std::tuple{field("handle", &R::Handle),     field("chain", &R::Chain),
                          field("protocol", &R::Protocol), field("port", &R::Port),
                          field("ports", &R::Ports),       field("source", &R::Source),
                          field("action", &R::Action),     field("comment", &R::Comment)};
    }
};

// The rules of one chain listing ("nft -a list chain …") in listing order, read by a small fixed
// grammar: headers, the hook line and braces are skipped; the handle and the comment are cut off
// first, so nothing inside a comment can change the action, ports or source; a line is kept when
// it has a verdict (accept, drop, reject) or matches "ct state" or "iif", and gets "accept" when
// it has no verdict. Never fails.
std::vector<parsedRule> parseNftTextOutput(std::string_view output, std::string_view chain);

// The port text after `prefix` in a rule text: a set's members joined by ", ", or the first word;
// empty when the prefix is absent.
std::string extractPortSpec(std::string_view rule, std::string_view prefix);

}  // namespace tamrel::nft
