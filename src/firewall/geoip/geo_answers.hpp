#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"
#include "firewall/geoip/geo_block.hpp"
#include "firewall/geoip/geo_state.hpp"

namespace tamrel::firewall {

// What the GeoIP read route answers: the stored settings and the keys of the bots it knows.
struct GeoSettingsAnswer {
    geoState state;
    std::vector<std::string> knownBots;

    static constexpr auto fields() {
        using A = GeoSettingsAnswer;
        return std::tuple{embedded(&A::state), field("known_bots", &A::knownBots)};
    }
};

// What the GeoIP apply and refresh routes answer: the settings in force and the number of IPv4
// and IPv6 country networks fetched.
struct GeoAppliedAnswer {
    geoState state;
    std::size_t cidrV4 = 0;
    std::size_t cidrV6 = 0;

    static constexpr auto fields() {
        using A = GeoAppliedAnswer;
        return std::tuple{embedded(&A::state), field("cidr_v4", &A::cidrV4),
                          field("cidr_v6", &A::cidrV6)};
    }
};

inline GeoAppliedAnswer geoAppliedAnswer(const GeoApplied& applied) {
    return {.state = applied.state, .cidrV4 = applied.counts.v4, .cidrV6 = applied.counts.v6};
}

}  // namespace tamrel::firewall
