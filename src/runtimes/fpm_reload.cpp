/*
 * Tests PHP-FPM configurations and brings masters to the new state through systemctl, both the
 * shared master of a branch and the customers' own masters. reloadCustomerFPM chooses between them
 * by the customer's own pool file, while ReloadAllCustomerFPMForVersion takes the shared master
 * and then the active own masters of the branch. On both paths the configuration test comes before
 * the reload, so a broken file is reported while the running master is still untouched. A reload
 * that fails is followed by a restart.
 */
#include "runtimes/fpm_reload.hpp"

#include <chrono>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/exec/run.hpp"
#include "core/host/file_exists.hpp"
#include "core/host/trim_space.hpp"
#include "core/patterns/patterns.hpp"
#include "runtimes/customer_fpm_paths.hpp"
#include "runtimes/fpm_orphan_pools.hpp"
#include "runtimes/systemctl_run.hpp"

namespace tamrel {

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

// The branch becomes part of a program name, so it must be a plain "X.Y".
Result<void> checkVersion(std::string_view version) {
    if (patterns::matches(patterns::phpVersionPattern(), version)) return {};
    return failf("invalid php version \"{}\"", version);
}

// Needs a failed run: `run.error` is dereferenced without a check, so call it only after ok() was
// false.
Error systemctlError(std::string_view verb, std::string_view unit, const SystemctlResult& run) {
    return Error::wrapping(
        fmt::format("systemctl {} {}: {}: {}", verb, unit, run.error->text(), run.output),
        *run.error);
}

// Reloads an own master after testing its configuration with the branch its marker names; a
// failed reload becomes a restart, and an inactive master is started.
Result<void> reloadOwnMaster(std::string_view user, std::string_view version) {
    // The marker outranks the caller's version, because the test must use the binary the master
    // runs: with marker "8.2" and version "8.3", php-fpm8.2 does the test. Only an empty marker
    // lets the caller's version through.
    std::string running = customerPHPVersion(user);
    if (auto tested = testOwnFPMConfig(user, running.empty() ? version : running); !tested) {
        return tested;
    }
    std::string unit = customerFPMUnit(user);
    // An inactive unit skips the reload and goes straight to the restart, which also starts a
    // stopped unit. The error of a failed reload is dropped; only the restart's is returned.
    if (unitIsActive(unit) && runSystemctl({"reload", unit}).ok()) return {};
    auto restarted = runSystemctl({"restart", unit});
    if (!restarted.ok()) return std::unexpected(systemctlError("restart", unit, restarted));
    return {};
}

}  // namespace

Result<void> testOwnFPMConfig(std::string_view user, std::string_view version) {
    if (auto ok = checkVersion(version); !ok) return ok;
    // Both streams are captured together, so what php-fpm says about a bad configuration reaches
    // the error text whichever stream it uses.
    auto run = exec::run(
        {fmt::format("/usr/sbin/php-fpm{}", version), "-t", "-y", customerFPMMasterConfPath(user)},
        {.capture = exec::Capture::combined});
    if (!run) return wrapf(run.error(), "config test failed: {}");
    if (!run->ok()) return failf("config test failed: {}", trimSpace(run->out));
    return {};
}

// Orphaned pools are moved away first, so neither the test nor the reload reads them. After a good
// test come reload, restart, and enable with start, each tried only when the one before failed;
// only the failure of the last start is returned.
Result<void> reloadPHPFPM(std::string_view version) {
    if (auto ok = checkVersion(version); !ok) return ok;
    (void)MoveOrphanSharedFPMPools(version);

    std::string program = fmt::format("php-fpm{}", version);
    auto test = exec::run({program, "-t"}, {.capture = exec::Capture::combined});
    if (!test) return wrapf(test.error(), "{} config test failed: {}", program);
    if (!test->ok()) {
        // The wrapped error is numbered after the arguments, so {2} is the failure and {1} the
        // output: "php-fpm8.3 config test failed: <failure>: <output>".
        return wrapf(test->failure(), "{0} config test failed: {2}: {1}", program,
                     std::string(trimSpace(test->out)));
    }

    std::string unit = fmt::format("php{}-fpm", version);
    if (runSystemctl({"reload", unit}).ok()) return {};
    if (runSystemctl({"restart", unit}).ok()) return {};
    (void)runSystemctl({"enable", unit});
    auto start = exec::run({"systemctl", "start", unit});
    if (!start) return wrapf(start.error(), "systemctl start {}: {}", unit);
    if (!start->ok()) {
        return wrapf(start->failure(), "systemctl start {0}: {2}: {1}", unit,
                     std::string(trimSpace(start->err)));
    }
    return {};
}

Result<void> reloadCustomerFPM(std::string_view user, std::string_view version) {
    // The name is checked before it becomes part of a path. A name that fails the check is no
    // error here: it leads to the shared master, as a customer without an own pool does.
    if (acceptableFPMUser(user) && fileExists(customerFPMPoolPath(user))) {
        return reloadOwnMaster(user, version);
    }
    return reloadPHPFPM(version);
}

Result<void> ReloadAllCustomerFPMForVersion(std::string_view version) {
    std::vector<std::string> failures;
    // A failure is collected instead of returned, so one broken master does not keep the others
    // from being reloaded. The texts are joined with "; " at the end.
    if (auto shared = reloadPHPFPM(version); !shared) failures.push_back(shared.error().text());

    std::error_code ec;
    // The error_code overloads keep the iterator from throwing. When the marker directory does not
    // exist the loop body never runs, and the shared master's result alone decides.
    for (stdfs::directory_iterator it(std::string(customerPHPVersionDir), ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_directory(typeError)) continue;
        std::string user = it->path().filename().string();
        // Each file is named after a user and holds that user's branch: for version "8.3", a file
        // "k1" containing "8.2" is passed over.
        if (!acceptableFPMUser(user) || customerPHPVersion(user) != version) continue;
        // Stopped masters must be left out here, because reloadOwnMaster would start them through
        // its restart.
        if (!unitIsActive(customerFPMUnit(user))) continue;
        if (auto own = reloadOwnMaster(user, version); !own) {
            failures.push_back(fmt::format("{}: {}", customerFPMUnit(user), own.error().text()));
        }
    }
    if (failures.empty()) return {};
    return fail(fmt::format("{}", fmt::join(failures, "; ")));
}

Result<void> waitForPHPFPMSocket(std::string_view version, std::string_view user) {
    std::string socket = fmt::format("/run/php/php{}-fpm-{}.sock", version, user);
    // Ten checks with 500 ms after each make the 5 seconds of the error text. The first check
    // comes at once, so a socket that is already there costs no wait; an error from exists()
    // counts as not there yet.
    for (int poll = 0; poll < 10; ++poll) {
        std::error_code ec;
        if (stdfs::exists(socket, ec)) return {};
        std::this_thread::sleep_for(500ms);
    }
    return failf("php-fpm socket {} not created within 5 seconds after reload", socket);
}

// The exit status carries the whole answer, so nothing is captured; a systemctl that could not be
// run also gives false.
bool isPHPFPMRunning(std::string_view version) {
    auto run = exec::run({"systemctl", "is-active", "--quiet", fmt::format("php{}-fpm", version)},
                         {.capture = exec::Capture::none});
    return run && run->ok();
}

}  // namespace tamrel
