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

// Postfix: captures the files of `paths`.
Result<void> applyPostfixChange(std::string_view label, const ConfigChange& change,
                                const PostfixTransactionPaths& paths = {});

// Dovecot: captures the directory of `paths`.
Result<void> applyDovecotChange(std::string_view label, const ConfigChange& change,
                                const DovecotTransactionPaths& paths = {});

// The locks the Postfix and the Dovecot transactions hold, for work that reads or runs under them
// without changing files.
std::unique_lock<std::mutex> lockPostfixChanges();
std::unique_lock<std::mutex> lockDovecotChanges();

// The lock and the captures of the Postfix and the Dovecot transactions, plus `alsoCapture`
// (files the change writes elsewhere, such as dovecot::mainConf()), for a change of those files
// that checks and takes them up its own way (a role set-up that restarts the service, a start-up
// repair with texts of its own): the caller adds its checks and reloads and runs it through
// applyServiceChange. A change that holds both takes Postfix's first.
ServiceSpec postfixChangeSpec(const PostfixTransactionPaths& paths = {},
                              const std::vector<std::string>& alsoCapture = {});
ServiceSpec dovecotChangeSpec(const DovecotTransactionPaths& paths = {},
                              const std::vector<std::string>& alsoCapture = {});

// True when Apache runs on this host: "apachectl" is on the search path and systemd reports the
// unit apache2 active.
bool isApacheActive();

}  // namespace tamrel
