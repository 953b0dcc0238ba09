#pragma once

#include <string>
#include <vector>

#include "core/config/config.hpp"

namespace tamrel::backup {

// One enabled vhost a restore had to set aside.
struct SetAsideVhost {
    std::string from;
    std::string to;
    // The claim check's text: which customer's site already serves which name.
    std::string reason;
};

// Runs the cross-customer claim check over the customers' enabled vhosts ("*.conf" in
// nginx::enabledVhostDirs) after a restore wrote them: a snapshot can hold a vhost of a domain
// that has since moved to another customer, and nginx would load both. Vhosts are checked oldest
// first (restic gives restored files the snapshot's times, so the restored one of a clashing pair
// is the older), and one serving a name that another customer's site serves is moved to
// "<name>.stale-<unix seconds>" in nginx::sitesAvailableDir(), where nothing loads it. Vhosts of no
// customer are left alone. Failures to move are logged and the vhost stays.
std::vector<SetAsideVhost> setAsideClaimedVhosts(const Config& cfg);

}  // namespace tamrel::backup
