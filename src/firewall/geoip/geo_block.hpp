#pragma once

#include <stop_token>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "firewall/geoip/apply_geoblock.hpp"
#include "firewall/geoip/geo_state.hpp"

namespace tamrel::firewall {

// The settings in force after an apply, as its route answers them, and the country networks it
// fetched.
struct GeoApplied {
    geoState state;
    GeoCounts counts;
};

// Applies the panel's GeoIP settings within 180 seconds or until `stop`: the countries
// normalised, allow_acme true unless given, and `caller` (the address the request came from)
// added to the allow list unless it is empty or a loopback address, so the caller keeps its way
// in whatever countries it shuts out. Once applied, installs the weekly refresh timer and gives
// the stored settings with the applied countries. Fails as applyGeoBlock does.
Result<GeoApplied> setGeoBlock(const Config& cfg, const geoBlockRequest& request,
                               std::string_view caller, std::stop_token stop,
                               const GeoFiles& files = {});

// Applies the stored settings again with fresh lists within 150 seconds (the refresh unit's own
// bound) or until `stop`, and gives the settings as they were read. Fails as applyGeoBlock does.
Result<GeoApplied> refreshGeoBlock(const Config& cfg, std::stop_token stop,
                                   const GeoFiles& files = {});

}  // namespace tamrel::firewall
