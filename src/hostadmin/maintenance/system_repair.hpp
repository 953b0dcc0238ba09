#pragma once

#include <stop_token>
#include <string>
#include <vector>

#include "core/config/config.hpp"

namespace tamrel::hostadmin {

// The core services the repair starts when they do not run, in this order; "php*-fpm" stands for
// every PHP-FPM unit.
inline constexpr const char* repairedServices[] = {
    "nginx",  "php*-fpm",     "mariadb",       "postfix",          "dovecot",
    "rspamd", "tamrel-agent", "clamav-daemon", "clamav-freshclam",
};

// Runs the whole repair, every step whatever the others did: finishes interrupted package
// installations (dpkg --configure -a), repairs broken dependencies (apt-get install -f), starts
// the core services that are not active, and gives each managed customer's "tmp" directory back
// to www-data through the no-follow walk. Returns one entry per repair done ("dpkg: state
// repaired", "apt: broken packages fixed", "service: started <unit>"); failed package steps are
// logged at warning level. Every command runs with a time limit.
std::vector<std::string> repairSystem(const Config& cfg, std::stop_token stop);

}  // namespace tamrel::hostadmin
