#pragma once

#include <string>

#include "core/routes/refusal.hpp"
#include "core/tmpl/template.hpp"
#include "runtimes/phpconfig/phpconfig_request.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"

namespace tamrel::runtimes {

// A checked change of a customer's PHP settings, and the shared pool directory of its branch
// (where the pool lives until the customer has an own master).
struct PHPSettingsChange {
    std::string user;
    UpdatePHPConfigRequest settings;
    std::string sharedPoolDir;
    OrphanPoolPaths orphans;  // where a reload of the shared master looks for orphaned pools
};

// Renders the customer's pool with `poolTemplate` and reloads the master that serves it, under
// the branch's pool lock; a pool the master refuses is put back as it was (or removed when it is
// new). Refusals, each logged: 409 "php_version_mismatch" when the customer's own master runs
// another branch, 500 with the error text when the pool cannot be read or written ("PHP-FPM
// Configuration konnte nicht geschrieben werden") or the reload fails ("PHP-FPM Reload
// fehlgeschlagen").
Outcome<void> applyPHPSettings(const PHPSettingsChange& change, const tmpl::Template& poolTemplate);

}  // namespace tamrel::runtimes
