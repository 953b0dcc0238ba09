#pragma once

#include <string_view>

#include "runtimes/phpfpm/customer_runtime.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"

namespace tamrel::runtimes {

// The settings a pool file holds, laid over `data`: the PHP limits and flags (looked up as
// php_admin_value, php_value, php_admin_flag, then php_flag), error_reporting, the functions
// disabled beyond the baseline, request_terminate_timeout and the slow log. Numbers are taken
// from their leading digits and only when above 0; a setting that is missing or empty leaves its
// field as it was. The worker count and OPcache are not read back.
PhpfpmPoolData parseExistingPoolSettings(std::string_view text, PhpfpmPoolData data);

}  // namespace tamrel::runtimes
