/*
 * Brings changed configuration into running PHP-FPM masters, with a configuration test ahead of
 * each reload. A customer with an own pool file is served by an own systemd unit, other customers
 * by the shared unit of their branch, and reloadCustomerFPM picks between the two. The version is
 * checked before it becomes part of a program or shared unit name. Callers that need the socket
 * wait for it separately, because the reload functions do not.
 */
#include "runtimes/phpfpm/fpm_reload.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/fs/file_exists.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_fpm_test_run.hpp"
#include "core/php/pool_transaction.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/wait/wait_until.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/fpm_orphan_pools.hpp"

namespace tamrel::runtimes {

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The branch becomes part of a program name, so it must be a plain "X.Y".
Result<void> checkVersion(std::string_view version) {
    if (patterns::matches(patterns::phpVersionPattern(), version)) return {};
    return failf("invalid php version \"{}\"", version);
}

// Reloads an own master after testing its configuration with the branch its marker names; a
// failed reload becomes a restart, and an inactive master is started.
Result<void> reloadOwnMaster(std::string_view user, std::string_view version) {
    std::string running = customerPHPVersion(user);
    if (auto tested = testOwnFPMConfig(user, running.empty() ? version : running); !tested) {
        return tested;
    }
    std::string unit = customerFPMUnit(user);
    // Both an inactive unit and a failed reload fall through to the restart, which also starts a
    // stopped unit.
    if (systemd::isActive(unit) && systemd::reload(unit).ok()) return {};
    return systemd::restart(unit).check();
}

}  // namespace

Result<void> testOwnFPMConfig(std::string_view user, std::string_view version) {
    if (auto ok = checkVersion(version); !ok) return ok;
    exec::CheckedRun test = php::testFpmMasterConfig(version, customerFPMMasterConfPath(user));
    if (test.ok()) return {};
    // If the test program never started there is no output to show, so the start failure is
    // reported instead of what php-fpm said.
    if (!test.started) return wrap("config test failed", *test.failure);
    return failf("config test failed: {}", test.said());
}

Result<void> reloadPHPFPM(std::string_view version, const OrphanPoolPaths& orphans) {
    if (auto ok = checkVersion(version); !ok) return ok;
    // The lock comes before the move and stays in scope until the function returns. Orphans are
    // moved before the test, so the test sees the same set of pools that the reload will load.
    auto poolLock = php::lockPoolDirectory(version);
    (void)MoveOrphanSharedFPMPools(version, orphans);

    exec::CheckedRun test = php::testFpmConfig(version);
    if (!test.started) return wrapf(*test.failure, "php-fpm{} config test failed: {}", version);
    if (!test.ok()) {
        return std::unexpected(test.errorAs(fmt::format("php-fpm{} config test failed", version)));
    }

    std::string unit = fmt::format("php{}-fpm", version);
    if (systemd::reload(unit).ok()) return {};
    if (systemd::restart(unit).ok()) return {};
    (void)systemd::enable(unit);
    // Only the result of this last step reaches the caller; the errors of the failed reload,
    // restart and enable are dropped.
    return systemd::start(unit).check();
}

Result<void> reloadCustomerFPM(std::string_view user, std::string_view version,
                               const OrphanPoolPaths& orphans) {
    // The name is checked first, so an unacceptable one is not looked up on disk and goes to the
    // shared master.
    if (acceptableFPMUser(user) && fs::fileExists(customerFPMPoolPath(user))) {
        return reloadOwnMaster(user, version);
    }
    return reloadPHPFPM(version, orphans);
}

Result<void> ReloadAllCustomerFPMForVersion(std::string_view version) {
    std::vector<std::string> failures;
    if (auto shared = reloadPHPFPM(version); !shared) failures.push_back(shared.error().text());

    std::error_code ec;
    // The entries are marker files named after their users. If the directory cannot be read the
    // loop just ends, and the result is that of the shared master.
    for (stdfs::directory_iterator it(std::string(customerPHPVersionDir), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        std::string user = it->path().filename().string();
        if (!acceptableFPMUser(user) || customerPHPVersion(user) != version) continue;
        // Inactive masters must be skipped here, because reloadOwnMaster would start them.
        if (!systemd::isActive(customerFPMUnit(user))) continue;
        if (auto own = reloadOwnMaster(user, version); !own) {
            failures.push_back(fmt::format("{}: {}", customerFPMUnit(user), own.error().text()));
        }
    }
    if (failures.empty()) return {};
    return fail(fmt::format("{}", fmt::join(failures, "; ")));
}

std::string phpFPMSocketPath(std::string_view version, std::string_view user,
                             std::string_view dir) {
    return fmt::format("{}/php{}-fpm-{}.sock", dir, version, user);
}

Result<void> waitForPHPFPMSocket(std::string_view version, std::string_view user,
                                 std::string_view dir) {
    std::string socket = phpFPMSocketPath(version, user, dir);
    // The failure text below spells out the same five seconds, so change both together.
    if (wait::forPath(socket, 5000ms)) return {};
    return failf("php-fpm socket {} not created within 5 seconds after reload", socket);
}

// A master in the middle of a reload counts as running too.
bool isPHPFPMRunning(std::string_view version) {
    return systemd::isActiveOrReloading(fmt::format("php{}-fpm", version));
}

}  // namespace tamrel::runtimes
