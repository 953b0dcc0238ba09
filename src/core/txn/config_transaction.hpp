#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/txn/service_change.hpp"
#include "core/txn/transaction_paths.hpp"

namespace tamrel {

// A change of service configuration files, run inside a transaction.
using ConfigChange = std::function<Result<void>()>;

// The transactions capture the service's configuration files, run `change`, let the service's
// own checker judge the result and reload the service; any failure puts the captured files back
// byte for byte before the error is returned, so the running service keeps a configuration that
// worked. `label` names the change in error texts and logs.
//
// One transaction per service runs at a time: each holds its service's lock from the capture to
// its end, so a rollback never undoes files of another request's change. `change` must therefore
// not start a transaction of the same service.

// nginx, and Apache when it runs: captures the directories of `paths` (nginx's sites-enabled and
// sites-available, modsec.d, Apache's sites-enabled and sites-available), the configured site
// vhost directory, and the files of `alsoCapture` that the change writes elsewhere (an include
// file of one customer), so a refused change puts those back too before nginx is tested again.
// The log directories named by the vhosts of the enabled directories are made before the test.
Result<void> applyNginxChange(const Config& cfg, std::string_view label, const ConfigChange& change,
                              const std::vector<std::string>& alsoCapture = {},
                              const NginxTransactionPaths& paths = {});

// The lock every nginx transaction holds from its capture to its end. A change that tests and
// reloads nginx its own way holds it as well, so that no transaction's rollback puts back files
// under it halfway, nor it under a transaction.
std::unique_lock<std::mutex> lockWebserverChanges();

// True when Apache runs on this host: "apachectl" is on the search path and systemd reports the
// unit apache2 active.
bool isApacheActive();

}  // namespace tamrel
