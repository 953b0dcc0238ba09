#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/site_handler.hpp"
#include "runtimes/phpfpm/phpfpm_pool_data.hpp"
#include "sites/reconfigure/reconfigure_site_request.hpp"

namespace tamrel::sites {

// The settings a pool file holds, laid over `data`: the PHP limits and flags (looked up as
// php_admin_value, php_value, php_admin_flag, then php_flag), error_reporting, the functions
// disabled beyond the baseline, request_terminate_timeout and the slow log. Numbers are taken
// from their leading digits and only when above 0; a setting that is missing or empty leaves its
// field as it was. The worker count and OPcache are not read back.
runtimes::PhpfpmPoolData parseExistingPoolSettings(std::string_view text,
                                                   runtimes::PhpfpmPoolData data);

// Lays the PHP settings of the request over `data`: the sizes when not empty, the numbers when
// above 0, the flags, error_reporting (empty drops the line) and the extra disabled functions
// (empty leaves the baseline alone) always.
void applyReconfigurePHPSettings(runtimes::PhpfpmPoolData& data,
                                 const ReconfigureSiteRequest& request);

// What one reconfiguration knows when it rewrites the customer's pool.
struct PoolUpdate {
    const std::string& user;
    // The checked request: document root resolved, PHP branch the one in effect.
    const ReconfigureSiteRequest& request;
    std::string appType;        // normalised
    std::string oldPHPVersion;  // the branch the site leaves; empty: the branch stays
};

// Renders the customer's PHP-FPM pool anew for a PHP site, settings not sent read back from the
// pool it has now: a change of branch tears down the own master and the old branch's pool, pool
// files under other branches go, and the customer stays on (or moves to) its own master. A shared
// pool is written, tested and reloaded as one pool transaction, so a pool its master refuses is
// put back and never blocks the branch's other customers. For other types every pool of the
// customer is removed. Only a failed write is an error; failed reloads and a failed move to the
// own master are appended to `warnings`.
Result<void> reconfigureSitePool(const SiteHandlerState& handler, const PoolUpdate& update,
                                 std::vector<std::string>& warnings);

}  // namespace tamrel::sites
