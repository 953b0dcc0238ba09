#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/txn/config_transaction.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::php {

// The lock of one PHP branch's shared pool directory (php::poolDir(version)): every
// change of its files, the master's configuration test and its reload happen under it, so a test
// never reads the directory while another request writes or moves a pool. The lock is re-entrant
// for the thread that holds it, so a caller holding it may call the reload, which takes it too.
std::unique_lock<std::recursive_mutex> lockPoolDirectory(std::string_view version);
// The same lock as a ServiceRules holds it.
ServiceLock poolDirectoryLock(std::string_view version);

// Test and reload of a branch's shared master, given by the caller (the core does not know how
// the PHP-FPM services are reloaded).
using PoolApply = std::function<Result<void>()>;

// One transaction on a branch's pool directory, like nginx::applyWebserverChange: under the
// branch's lock the directory `change` writes to (the configured one, which may differ from the
// packaged pool.d) is captured, `change` runs, then `testAndReload`; when either fails the captured
// files are put back byte for byte, `testAndReload` runs once more so the master serves them
// again, and the first error is returned as it came.
Result<void> applyPoolChange(std::string_view version, const std::string& poolDirectory,
                             const ConfigChange& change, const PoolApply& testAndReload);

}  // namespace tamrel::php
