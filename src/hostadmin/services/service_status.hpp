#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// One unit of the services overview as systemd reports it.
struct ServiceStatus {
    std::string Name;
    bool Active = false;            // ActiveState is exactly "active"
    std::string Status{"unknown"};  // ActiveState; "unknown" when systemd did not say
    std::string SubState;
    static constexpr auto fields() {
        using R = ServiceStatus;
        return std::tuple{field("name", &R::Name), field("active", &R::Active),
                          field("status", &R::Status), field("sub_state", &R::SubState)};
    }
};

// The hosting services the overview shows, in this order.
inline constexpr std::string_view hostingServiceUnits[] = {
    "nginx",         "php8.1-fpm", "php8.2-fpm",    "php8.3-fpm",      "php8.4-fpm", "mariadb",
    "postfix",       "dovecot",    "rspamd",        "fail2ban",        "proftpd",    "pdns",
    "certbot.timer", "unbound",    "clamav-daemon", "clamav-freshclam"};

// The unit's ActiveState and SubState from "systemctl show"; status "unknown" when the call
// fails or names no ActiveState.
ServiceStatus serviceStatus(std::string_view unit, std::stop_token stop);

// The hosting services that are installed and either run or should run: every active unit, and
// an inactive one only when its unit-file state is enabled, enabled-runtime, static, alias or
// indirect. A unit whose state cannot be read is left out.
std::vector<ServiceStatus> hostingServices(std::stop_token stop);

}  // namespace tamrel::hostadmin
