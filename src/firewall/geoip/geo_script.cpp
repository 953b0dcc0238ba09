/*
 * Builds the nft script that swaps the agent's GeoIP rules and sets for new ones. Old rules are
 * found in the chain listing by their comment texts and deleted first, then the sets are remade
 * and filled, and last the new rules are inserted with the same comments, so that the next run
 * finds them again. The order matters, as nft refuses to delete a set that a rule still uses.
 */
#include "firewall/geoip/geo_script.hpp"

#include <fmt/format.h>

#include "core/text/split.hpp"
#include "firewall/nft_base.hpp"

namespace tamrel::firewall {

namespace {

// These texts are the only mark by which existing rules are recognised. If one is changed, rules
// already in the chain under the old text are no longer found or deleted, and they keep their sets
// in use.
constexpr std::string_view blockComment = "GeoIP - gesperrte Laender verwerfen";
constexpr std::string_view allowComment =
    "GeoIP - nur erlaubte Laender (Allowlist, Rest verwerfen)";
constexpr std::string_view establishedComment =
    "GeoIP-Ausnahme - bestehende Verbindungen (aktive Session ueberlebt)";
constexpr std::string_view loopbackComment = "GeoIP-Ausnahme - Loopback";
constexpr std::string_view botsComment = "GeoIP-Ausnahme - bekannte Suchmaschinen-Bots";
constexpr std::string_view allowListComment = "GeoIP-Ausnahme - vertrauenswuerdige IPs (Allowlist)";
constexpr std::string_view acmeComment =
    "GeoIP-Ausnahme - ACME/Lets Encrypt (Port 80, Domain-Validierung)";
constexpr std::string_view managementComment =
    "GeoIP-Ausnahme - Management (SSH/Panel/Agent) immer erlaubt";

struct GeoSet {
    std::string_view name;
    std::string_view type;
};

constexpr GeoSet geoSets[] = {{"geoblock", "ipv4_addr"}, {"geoblock6", "ipv6_addr"},
                              {"geoallow", "ipv4_addr"}, {"geoallow6", "ipv6_addr"},
                              {"geobots", "ipv4_addr"},  {"geobots6", "ipv6_addr"}};

// The interval flag lets a set hold prefixes, and auto-merge joins overlapping or adjacent ones,
// which would otherwise be rejected as conflicting.
std::string setDefinition(const GeoSet& set) {
    return fmt::format("add set inet filter {} {{ type {}; flags interval; auto-merge; }}\n",
                       set.name, set.type);
}

void addElements(std::string& script, std::string_view set,
                 const std::vector<std::string>& entries) {
    // An element list with nothing between its braces is not valid nft syntax and would fail the
    // whole script.
    if (entries.empty()) return;
    script += fmt::format("add element inet filter {} {{ ", set);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) script += ", ";
        script += nftElement(entries[i]);
    }
    script += " }\n";
}

void insertRule(std::string& script, std::string_view words, std::string_view comment) {
    script += fmt::format("insert rule inet filter input {} comment \"{}\"\n", words, comment);
}

}  // namespace

bool isGeoRuleLine(std::string_view line) {
    for (std::string_view comment :
         {blockComment, allowComment, establishedComment, loopbackComment, botsComment,
          allowListComment, acmeComment, managementComment}) {
        if (line.find(comment) != std::string_view::npos) return true;
    }
    return false;
}

std::string geoRuleScript(std::string_view inputListing, const GeoRulePlan& plan) {
    std::string script;
    for (std::string_view line : text::splitOn(inputListing, '\n')) {
        if (!isGeoRuleLine(line)) continue;
        // A matching line without a handle gives 0 and is passed over, as a rule can be deleted
        // only by its handle.
        if (long handle = nft::handleOf(line); handle != 0) {
            script += fmt::format("delete rule inet filter input handle {}\n", handle);
        }
    }
    // A set is declared before it is deleted, so the deletion holds whether or not it was there.
    for (const GeoSet& set : geoSets) {
        script += setDefinition(set) + fmt::format("delete set inet filter {}\n", set.name);
    }
    for (const GeoSet& set : geoSets) script += setDefinition(set);
    addElements(script, "geoblock", plan.countries.v4);
    addElements(script, "geoblock6", plan.countries.v6);
    addElements(script, "geoallow", plan.allowed.v4);
    addElements(script, "geoallow6", plan.allowed.v6);
    addElements(script, "geobots", plan.bots.v4);
    addElements(script, "geobots6", plan.bots.v6);
    // With no country chosen the script ends here: the old rules are gone, the sets exist, and the
    // chain filters nothing by country.
    if (!plan.countriesChosen) return script;

    // Each insert goes to the head of the chain: the last one inserted is the first rule.
    if (plan.allowMode) {
        // The bare drop is inserted first and so ends up last: drop, IPv6 accept, IPv4 accept
        // becomes IPv4 accept, IPv6 accept, drop. Inserted after the accepts, it would stand above
        // them and shut out the allowed countries too.
        insertRule(script, "drop", allowComment);
        insertRule(script, "ip6 saddr @geoblock6 accept", allowComment);
        insertRule(script, "ip saddr @geoblock accept", allowComment);
    } else {
        insertRule(script, "ip6 saddr @geoblock6 drop", blockComment);
        insertRule(script, "ip saddr @geoblock drop", blockComment);
    }
    if (!plan.bots.v6.empty()) insertRule(script, "ip6 saddr @geobots6 accept", botsComment);
    if (!plan.bots.v4.empty()) insertRule(script, "ip saddr @geobots accept", botsComment);
    if (!plan.allowed.v6.empty()) {
        insertRule(script, "ip6 saddr @geoallow6 accept", allowListComment);
    }
    if (!plan.allowed.v4.empty()) insertRule(script, "ip saddr @geoallow accept", allowListComment);
    if (plan.allowACME) insertRule(script, "tcp dport 80 accept", acmeComment);
    // Only allow mode ends in a drop without an address match, which would also hit the host's
    // traffic to itself.
    if (plan.allowMode) insertRule(script, "iif lo accept", loopbackComment);
    // Inserted last to stand first, so packets of open connections are accepted before a country
    // rule can cut them off.
    insertRule(script, "ct state established,related accept", establishedComment);
    return script;
}

}  // namespace tamrel::firewall
