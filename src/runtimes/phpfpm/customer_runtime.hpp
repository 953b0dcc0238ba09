#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/customer/subid.hpp"
#include "core/error/error.hpp"
#include "core/json/json.hpp"
#include "core/tmpl/template.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"
#include "runtimes/phpfpm/pool_settings.hpp"
#include "runtimes/slices/slice_limits_cache.hpp"

namespace tamrel::runtimes {

// What a new PHP site asks of its customer's runtime. Settings not asked for are filled by the
// pool defaults (5 workers), and a customer's own master keeps its own.
struct CustomerRuntimeRequest {
    std::string user;
    std::string documentRoot;
    std::string phpVersion;
    PoolSettings settings;
    // True when the request made the customer's account: the own master migrated to below would
    // otherwise outlive it.
    bool newCustomer = false;
};

// Where the customer's container id ranges are kept (given to the account's creation), where
// its PHP-FPM socket appears, where its slice's limits are cached and where each reload of a
// shared master looks for orphaned pools; a test gives its own.
struct CustomerRuntimePaths {
    SubIDFiles subIDs;
    std::string sockets{phpFPMSocketDir};
    std::string sliceLimits{sliceLimitsCachePath};
    OrphanPoolPaths orphans;
};

// Hands one undo step to the caller before the change it reverses is made; the caller keeps it
// (in a record that outlives the process) and gives it back to undoCustomerRuntimeStep. A failure
// stops the provisioning before that change.
using NoteRuntimeUndo = std::function<Result<void>(Json step)>;

// True when the customer's pool has moved to a PHP-FPM master of its own.
bool hasOwnFPMMaster(const std::string& user);

// A new PHP site of a customer with its own master is served by that master's one pool: it runs
// the master's PHP branch with the pool's current settings. Rather than create a site that
// answers 502 or silently drops what was asked for, the creation is refused when the request
// names another branch or pool settings that differ from the pool's. Returns that refusal's
// text, or nullopt when there is no own master or nothing conflicts.
std::optional<std::string> ownFPMMasterConflict(const CustomerRuntimeRequest& request);

// Sets up the PHP runtime of a customer's new site. A customer with its own master keeps its
// pool (the request was checked against it) and only needs that master reloaded. Otherwise the
// pool is written into the shared pool directory of the branch (`cfg`'s, from `poolTemplate`)
// and the branch's master tested and reloaded, under the branch's pool lock so that parallel
// creations never test a directory another one is changing; then the pool moves to the
// customer's own master where that works (a failure is logged and the shared master keeps it).
// Then the customer's slice (a failure is logged: the limits apply at the next sync), and the
// wait for the socket. Each change's undo step goes to `noteUndo` first. Errors: "write phpfpm
// pool config: …", "reload php-fpm: …" and the socket wait's.
Result<void> provisionCustomerRuntime(const Config& cfg,
                                      const std::optional<tmpl::Template>& poolTemplate,
                                      const CustomerRuntimeRequest& request,
                                      const NoteRuntimeUndo& noteUndo,
                                      const CustomerRuntimePaths& paths = {});

// What a reconfiguration of a customer's site asks of its runtime: the site's document root and
// PHP branch (the one in effect), the branch it leaves, and the pool settings the panel sends.
// Settings not asked for keep what the pool has (10 workers and the OPcache defaults, which are
// not read back from the pool).
struct CustomerRuntimeChange {
    std::string user;
    bool php = false;  // false: the site runs no PHP
    std::string documentRoot;
    std::string phpVersion;
    std::string oldPHPVersion;  // empty: the branch stays
    PoolSettings settings;
};

// Renders the customer's PHP-FPM pool anew for a PHP site, settings not sent read back from the
// pool it has now: a change of branch tears down the own master and the old branch's pool, pool
// files under other branches go, and the customer stays on (or moves to) its own master. A shared
// pool is written, tested and reloaded as one pool transaction, so a pool its master refuses is
// put back and never blocks the branch's other customers. For a site without PHP every pool of
// the customer is removed. Only a failed write is an error; failed reloads and a failed move to
// the own master are appended to `warnings`. `orphans`: where each reload of a shared master
// looks for orphaned pools.
Result<void> reconfigureCustomerRuntime(const Config& cfg,
                                        const std::optional<tmpl::Template>& poolTemplate,
                                        const CustomerRuntimeChange& change,
                                        std::vector<std::string>& warnings,
                                        const OrphanPoolPaths& orphans = {});

// The PHP branch of the customer's first shared pool (of sharedPoolBranches), or nullopt when it
// has none.
std::optional<std::string> sharedPoolBranch(const Config& cfg, const std::string& user);

// Removes the customer's PHP runtime when its site goes: its own master, then its shared pools,
// each branch's master reloaded, every step whatever failed before. Returns the failures that
// count, "remove <pool>: <why>" and "php-fpm reload <branch>: <why>", each logged. `orphans`:
// where each reload of a shared master looks for orphaned pools.
std::vector<std::string> removeCustomerRuntime(const Config& cfg, const std::string& user,
                                               const OrphanPoolPaths& orphans = {});

// The last step of a site's removal: the customer's slice, when its unit is there.
void removeCustomerRuntimeSlice(const std::string& user);

// Reverses an undo step provisionCustomerRuntime noted, with the paths it was given; failures
// are logged, never raised. False when `step` is not one of its steps.
bool undoCustomerRuntimeStep(const Json& step, const CustomerRuntimePaths& paths = {});

// What site code asks of a customer's runtime besides PHP; this header is the one runtimes
// header site code includes.
// The customer's containers go with its account: removed where podman is installed, its
// lingering ended. Never fails, so deleting an account never fails because of containers.
void removeCustomerContainers(const std::string& user);
// The bin directory of the managed runtime an app of the customer runs on
// ("/opt/tamrel/runtimes/node/<major>/bin" for "nodejs" and a major that is installed); the
// empty text otherwise.
std::string appRuntimeBinDir(std::string_view runtime, std::string_view version);

}  // namespace tamrel::runtimes
