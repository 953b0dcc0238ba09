#pragma once

#include <string>
#include <tuple>

#include "core/json/fields.hpp"
#include "firewall/flood_protection.hpp"

namespace tamrel::firewall {

// What the firewall status route answers.
struct FirewallStatus {
    bool active = false;
    std::string backend = "nftables";

    static constexpr auto fields() {
        return std::tuple{field("active", &FirewallStatus::active),
                          field("backend", &FirewallStatus::backend)};
    }
};

// What the firewall switch answers once nftables is started or stopped.
struct FirewallSwitched {
    bool enabled = false;

    static constexpr auto fields() {
        return std::tuple{field("enabled", &FirewallSwitched::enabled)};
    }
};

// What both flood-protection routes answer: the setting in force.
struct FloodSetting {
    bool enabled = false;
    int ratePerSecond = 0;

    static constexpr auto fields() {
        return std::tuple{field("enabled", &FloodSetting::enabled),
                          field("rate_per_second", &FloodSetting::ratePerSecond)};
    }
};

inline FloodSetting floodSetting(const floodState& state) {
    return {.enabled = state.Enabled, .ratePerSecond = state.RatePerSecond};
}

}  // namespace tamrel::firewall
