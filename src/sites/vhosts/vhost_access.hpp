#pragma once

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::sites {

// Who may reach a site's vhost and how fast: the bandwidth limit, the address lists and the WAF.
// Site reconfiguration takes it under these keys.
struct VhostAccess {
    std::int64_t BandwidthLimitMbps = 0;  // 0: no limit
    std::vector<std::string> AllowIPs;    // addresses or CIDR ranges
    std::vector<std::string> DenyIPs;
    bool WafEnabled = false;

    static constexpr auto fields() {
        using A = VhostAccess;
        return std::tuple{
            field("bandwidth_limit_mbps", &A::BandwidthLimitMbps),
            field("allow_ips", &A::AllowIPs),
            field("deny_ips", &A::DenyIPs),
            field("waf_enabled", &A::WafEnabled),
        };
    }
};

}  // namespace tamrel::sites
