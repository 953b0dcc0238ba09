#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"

namespace tamrel::runtimes {

// Reloads of the PHP-FPM masters: the distribution's shared master of a branch and the
// customers' own masters. A master reloaded with a pool it cannot load dies, so every reload here
// tests the configuration first and leaves the master alone when the test fails.

// The shared master of `version`: moves orphaned shared pools of the branch aside, tests with
// "php-fpm<version> -t", then reloads, falling back to a restart and then to enable and start.
// Failures: "php-fpm<version> config test failed: <why>: <output>" (nothing reloaded) and
// "systemctl start php<version>-fpm: <why>: <stderr>".
Result<void> reloadPHPFPM(std::string_view version, const OrphanPoolPaths& orphans = {});

// The master that serves the customer's pool. With an own master configuration
// (CustomerPoolPath chose its pool.conf) that is the own master: tested, then reloaded when
// active (restarted when the reload fails) and started when it is not, so new settings never land
// in a pool nobody serves. Otherwise the shared master of `version` (reloadPHPFPM).
Result<void> reloadCustomerFPM(std::string_view user, std::string_view version,
                               const OrphanPoolPaths& orphans = {});

// Every master of `version`: the shared one, then each active own master whose marker names the
// branch. All are tried; the failures come back joined by "; ".
Result<void> ReloadAllCustomerFPMForVersion(std::string_view version);

// Tests the customer's own master configuration with the php-fpm of `version`
// ("/usr/sbin/php-fpm<version> -t -y /etc/tamrel/fpm/<user>/php-fpm.conf"). Failure:
// "config test failed: <output>".
Result<void> testOwnFPMConfig(std::string_view user, std::string_view version);

// Where the PHP-FPM masters put their sockets (the pool template's listen directory).
inline constexpr std::string_view phpFPMSocketDir = "/run/php";

// The customer's PHP-FPM socket, "/run/php/php<version>-fpm-<user>.sock" (the listen path of the
// pool template), whichever master serves it; `dir` stands for "/run/php".
std::string phpFPMSocketPath(std::string_view version, std::string_view user,
                             std::string_view dir = phpFPMSocketDir);

// Waits up to 5 s for the customer's socket to appear, woken when it does. Failure:
// "php-fpm socket <path> not created within 5 seconds after reload".
Result<void> waitForPHPFPMSocket(std::string_view version, std::string_view user,
                                 std::string_view dir = phpFPMSocketDir);

// True when "systemctl is-active --quiet php<version>-fpm" succeeds.
bool isPHPFPMRunning(std::string_view version);

}  // namespace tamrel::runtimes
