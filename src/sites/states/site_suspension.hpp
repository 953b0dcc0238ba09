#pragma once

#include <string>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel::sites {

// The directory of the page every suspended site shows, and what the nginx transactions of a
// suspension and a restore capture besides the site vhost directory.
struct SuspensionPaths {
    std::string blockedPageDir = "/var/www/suspended";
    NginxTransactionPaths webserver{};
};

// Under the customer's lock (409 while another change of the customer runs, 409 when the vhost
// or its backup is another customer's, and 409 when a site of another customer serves `domain`,
// the text of checkVhostClaim): writes the blocked page (failures ignored), then,
// as the nginx transaction "suspend <user> <domain>", saves the site vhost beside itself and puts
// `suspendedVhost` in its place. A vhost that already is the suspended one is not saved, so a
// second Suspend keeps the saved site vhost. A failed transaction refuses with 500 and its error.
Outcome<> suspendSite(const Config& cfg, const std::string& user, const std::string& domain,
                      const std::string& suspendedVhost, const SuspensionPaths& paths = {});

// Under the same lock and checks, as the transaction "restore <user> <domain>": the saved site
// vhost is written back and its copy removed. Without a saved copy nothing changes (logged) and
// the restore still succeeds. A failed transaction refuses with 500 and its error.
Outcome<> restoreSite(const Config& cfg, const std::string& user, const std::string& domain,
                      const SuspensionPaths& paths = {});

}  // namespace tamrel::sites
