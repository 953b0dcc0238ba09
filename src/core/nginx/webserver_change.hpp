#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel::nginx {

// A change of the web server's vhosts as one transaction (nginx_change.hpp, Reload::webserver):
// captures the directories of `paths` (nginx's sites-enabled and sites-available, modsec.d,
// Apache's sites-enabled and sites-available), the configured site vhost directory, and the
// files of `alsoCapture` that the change writes elsewhere (an include file of one customer), so a
// refused change puts those back too before nginx is tested again. The log directories named by
// the vhosts of the enabled directories are made before the test. `label` names the change in
// the error texts: "nginx <label>: mutate failed: …", "nginx|apache <label>: validation failed
// (rolled back): …", "nginx|apache <label>: reload failed (rolled back): …".
Result<void> applyWebserverChange(const Config& cfg, std::string_view label,
                                  const ConfigChange& change,
                                  const std::vector<std::string>& alsoCapture = {},
                                  const NginxTransactionPaths& paths = {});

}  // namespace tamrel::nginx
