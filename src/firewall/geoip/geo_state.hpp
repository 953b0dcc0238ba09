#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/config/agent_paths.hpp"
#include "core/json/fields.hpp"

namespace tamrel::firewall {

// An operator's crawler: a label and either the address of a range document or an inline list.
struct customBot {
    std::string Name;
    std::string Source;

    static constexpr auto fields() {
        return std::tuple{field("name", &customBot::Name), field("source", &customBot::Source)};
    }
};

// The body of POST /api/v1/firewall/geoip; no field is required.
struct geoBlockRequest {
    std::vector<std::string> Countries;
    std::vector<std::string> AllowIPs;
    std::string Mode;
    std::vector<std::string> Bots;
    std::vector<customBot> CustomBots;
    std::optional<bool> AllowACME;  // absent or null: true

    static constexpr auto fields() {
        using R = geoBlockRequest;
        return std::tuple{field("countries", &R::Countries),
                          field("allow_ips", &R::AllowIPs),
                          field("mode", &R::Mode),
                          field("bots", &R::Bots),
                          field("custom_bots", &R::CustomBots),
                          field("allow_acme", &R::AllowACME)};
    }
};

// The stored GeoIP settings (agentpaths::geoBlockState()), the input of every refresh.
struct geoState {
    std::vector<std::string> Countries;
    std::vector<std::string> AllowIPs;
    std::string Mode = "block";
    std::vector<std::string> Bots;
    std::vector<customBot> CustomBots;
    bool AllowACME = true;

    static constexpr auto fields() {
        using R = geoState;
        return std::tuple{field("countries", &R::Countries),
                          field("allow_ips", &R::AllowIPs),
                          field("mode", &R::Mode),
                          field("bots", &R::Bots),
                          field("custom_bots", &R::CustomBots),
                          field("allow_acme", &R::AllowACME)};
    }
};

// The settings a state file's text holds. The JSON form is taken when the text decodes with a
// non-empty countries or allow_ips list, or begins (after white space) with "{": a key that is
// missing or holds a value of another type keeps its default (empty lists, mode "block", an
// empty mode read as "block", allow_acme true). Any other text is the older plain form: every
// trimmed non-empty line is one country, as it stands.
geoState parseGeoState(std::string_view text);

// The compact JSON object of the state file: the keys in the order countries, allow_ips, mode,
// bots, custom_bots, allow_acme, empty lists as [], an empty mode as "block", no line feed.
std::string geoStateText(const geoState& state);

// The settings stored in `file`; an absent or unreadable file gives the defaults. Never fails.
geoState readGeoState(const std::string& file = agentpaths::geoBlockState());

// Writes the state file (mode 0644) aside and renames it over the old one; a failure is only
// logged at Warn.
void writeGeoState(const geoState& state, const std::string& file = agentpaths::geoBlockState());

}  // namespace tamrel::firewall
