#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/txn/service_change.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"

namespace tamrel::runtimes {

// One change of a customer's pool file `pool` (its own master's pool.conf, or its pool in the
// shared directory of `version`) on the course of every configuration change: under the
// branch's pool lock the file is captured, `change` writes it, and the master that serves the
// pool tests and takes it up (reloadCustomerFPM). A failed write, test or reload puts the file
// back as it was (removed when it was new); the master is not reloaded again, as it still serves
// what it loaded before.
std::expected<ChangeMade, ServiceRefusal> applyCustomerPoolChange(
    std::string_view user, std::string_view version, const std::string& pool,
    const ServiceChangeStep& change, const OrphanPoolPaths& orphans = {});

}  // namespace tamrel::runtimes
