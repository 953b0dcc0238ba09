#pragma once

#include <string>

#include "core/config/config.hpp"
#include "core/routes/refusal.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel::sites {

// Under the customer's lock (409 while another change of the customer runs, and 409 when the
// vhost or its ".disabled" copy is another customer's), removes the site vhost of `domain` and
// its ".disabled" copy as the nginx transaction "remove-vhost <user> <domain>"; the site's other
// files stay. A vhost already gone is no error. A failed transaction refuses with 500 and its
// error. The transaction captures `webserver` besides the site vhost directory.
Outcome<> removeSiteVhost(const Config& cfg, const std::string& user, const std::string& domain,
                          const NginxTransactionPaths& webserver = {});

}  // namespace tamrel::sites
