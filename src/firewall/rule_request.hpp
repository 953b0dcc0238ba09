#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::firewall {

// The body of POST /api/v1/firewall/rules: a verdict on destination ports of one protocol,
// optionally limited to source addresses; a drop or reject rule without ports blocks its
// sources entirely.
struct addRuleRequest {
    std::string Chain;
    std::string Protocol;
    long long Port = 0;
    std::vector<long long> Ports;
    std::string Action;
    std::string Source;  // addresses or prefixes between commas, semicolons and white space
    std::string Comment;

    static constexpr auto fields() {
        using R = addRuleRequest;
        return std::tuple{requiredField("chain", &R::Chain),
                          field("protocol", &R::Protocol),
                          field("port", &R::Port),
                          field("ports", &R::Ports),
                          requiredField("action", &R::Action),
                          field("source", &R::Source),
                          field("comment", &R::Comment)};
    }

    // "ports" when not empty, else the one "port" when above 0, else none; repeated numbers
    // dropped, the first kept, the order kept.
    std::vector<long long> normalizedPorts() const;
};

// The body of PUT /api/v1/firewall/rules: the new rule and the handle of the one it replaces.
struct updateRuleRequest : addRuleRequest {
    long long Handle = 0;

    static constexpr auto fields() {
        return std::tuple_cat(addRuleRequest::fields(),
                              std::tuple{requiredField("handle", &updateRuleRequest::Handle)});
    }
};

// The body of DELETE /api/v1/firewall/rules.
struct deleteRuleRequest {
    long long Handle = 0;
    std::string Chain;

    static constexpr auto fields() {
        using R = deleteRuleRequest;
        return std::tuple{requiredField("handle", &R::Handle), requiredField("chain", &R::Chain)};
    }
};

// Normalises the request in place (chain, protocol and action lower-cased; the ports in
// "ports", "port" cleared) and checks it. An empty text when the rule is acceptable, else the
// first failing check's message.
std::string validateRuleFields(addRuleRequest& request);

// Nothing for one IPv4 or IPv6 address (no zone index) or prefix, else "invalid IP address: …"
// or "invalid CIDR: …".
Result<void> validateIPOrCIDR(std::string_view text);

// The source entries in order, repeated ones dropped, or the error of the first invalid one.
Result<std::vector<std::string>> splitSources(std::string_view text);

// "ip6" for an IPv6 address or prefix that is not IPv4-mapped, "ip" for everything else.
std::string_view sourceFamily(std::string_view source);

// The nft commands of one rule: the verb ("insert" for drop and reject, which go to the top of
// the chain; "add" otherwise) and one argument vector per address family of the sources, in the
// order the families first occur. The comment keeps only ASCII letters, digits, blanks, "_", "-"
// and ".". Fails with splitSources' error.
struct RuleArgSets {
    std::string verb;
    std::vector<std::vector<std::string>> vectors;
};
Result<RuleArgSets> buildRuleArgSets(std::string_view chain, std::string_view protocol,
                                     const std::vector<long long>& ports, std::string_view action,
                                     std::string_view source, std::string_view comment);

}  // namespace tamrel::firewall
