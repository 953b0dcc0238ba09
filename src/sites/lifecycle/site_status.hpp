#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"

namespace tamrel::sites {

// What GET /api/v1/sites/:username/status answers about a customer's site.
struct SiteStatus {
    std::string Username;
    std::string Webserver = "nginx";
    bool PoolActive = false;
    std::string PoolPHPVersion;  // the first shared-pool branch with a pool of the customer
    bool VhostPresent = false;
    std::optional<std::vector<std::string>> VhostFiles;  // unset (null) when there is none
    std::int64_t DiskUsageBytes = 0;
    std::string HomeDir;

    static constexpr auto fields() {
        using S = SiteStatus;
        return std::tuple{
            field("username", &S::Username),
            field("webserver", &S::Webserver),
            field("phpfpm_pool_active", &S::PoolActive),
            field("phpfpm_php_version", &S::PoolPHPVersion),
            field("nginx_vhost_present", &S::VhostPresent),
            field("nginx_configs", &S::VhostFiles),
            field("disk_usage_bytes", &S::DiskUsageBytes),
            field("home_dir", &S::HomeDir).path(),
        };
    }
};

// The status of `user`'s site: its shared PHP-FPM pool, its nginx vhost files and the bytes
// below its home. The user name must have been checked.
SiteStatus readSiteStatus(const Config& cfg, const std::string& user);

}  // namespace tamrel::sites
