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
// not start a transaction of the same service. nginx's is nginx::applyWebserverChange
// (core/nginx/webserver_change.hpp).

// True when Apache runs on this host: "apachectl" is on the search path and systemd reports the
// unit apache2 active.
bool isApacheActive();

}  // namespace tamrel
