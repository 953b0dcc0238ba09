#pragma once

#include <stop_token>
#include <string>

#include "core/routes/refusal.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"

namespace tamrel::runtimes {

// A restart of a customer's own PHP-FPM master (the user name already checked). The pool file
// says whether the customer has one; the marker's PHP branch is the php-fpm that tests it.
struct OwnFPMRestartRequest {
    std::string user;
    std::string poolFile = customerFPMPoolPath(user);
    std::string phpVersion = customerPHPVersion(user);
};

// Tests the master's configuration and restarts its unit only when the test passes, since a
// restart stops the running master first and one that could not load its pool would leave the
// site without PHP. Gives whether the unit is active afterwards. Refusals: 404 "no_pool" without
// a pool file, 422 "config_test_failed" with the test's failure, 500 "restart_failed" with what
// systemctl said; each failure is logged.
Outcome<bool> restartOwnFPM(const OwnFPMRestartRequest& request, std::stop_token stop = {});

}  // namespace tamrel::runtimes
