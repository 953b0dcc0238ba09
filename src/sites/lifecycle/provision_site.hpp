#pragma once

#include <string>

#include "core/customer/customer_paths.hpp"
#include "core/error/error.hpp"
#include "core/paths/apparmor_paths.hpp"
#include "core/site_handler.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/txn/transaction_paths.hpp"
#include "runtimes/phpfpm/customer_runtime.hpp"
#include "sites/accounts/account_lookup.hpp"
#include "sites/lifecycle/create_site_request.hpp"
#include "sites/vhosts/nginx_include_dirs.hpp"

namespace tamrel::sites {

// Where a site creation writes the nginx include files, the AppArmor profile, its intent record,
// the customer's log directory and temporary directory, where the customer's runtime keeps its
// id ranges and socket, and how it looks up the account it made (a test under the recording
// runner, where useradd makes none, gives its own).
struct SiteCreationPaths {
    NginxIncludeDirs includes;
    std::string appArmorProfiles = apparmor::profilesDir();
    std::string intents = intentsDir();
    std::string siteLogs = std::string(sitelogs::siteLogsRoot);
    std::string customerTmp = customer::customerTmpRoot;
    runtimes::CustomerRuntimePaths runtime;
    AccountLookup accounts;
};

// Creates a checked site request on the host, in this order: the customer's account, its home,
// document root, logs and temporary directory with their owners and modes, the default files,
// the nginx include files, for PHP sites the pool and its master and slice, the vhost (with the
// Apache backend when asked), the AppArmor profile and the application service. When a required
// step fails, every change made so far is undone, last first, before the error is returned;
// what existed before the request (the account, the home, another site's pool or vhost) is kept
// or put back as it was. Non-essential steps only log warnings.
// What a PHP site of `request` asks of its customer's runtime; `newCustomer`: the request made
// the account.
runtimes::CustomerRuntimeRequest customerRuntimeRequest(const CreateSiteRequest& request,
                                                        bool newCustomer = false);

Result<void> provisionSite(const SiteHandlerState& handler, const CreateSiteRequest& request,
                           const SiteCreationPaths& paths = {});

}  // namespace tamrel::sites
