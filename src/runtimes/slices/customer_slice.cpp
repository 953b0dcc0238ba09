#include "runtimes/slices/customer_slice.hpp"

#include <unistd.h>

#include <cerrno>

#include "core/config/agent_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/path_parts.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/lock/keyed_lock.hpp"
#include "core/lock/shared_run.hpp"
#include "core/log/log.hpp"
#include "core/systemd/customer_slice_name.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "runtimes/slices/slice_limits_cache.hpp"
#include "runtimes/slices/slice_unit.hpp"

namespace tamrel::runtimes {

namespace {

// Serialises changes of one customer's slice unit: concurrent requests for one customer would
// otherwise share the unit's temporary file, and a removal could interleave with a rewrite.
// Other customers' slices change meanwhile.
KeyedLocks& sliceUnitLocks() {
    static KeyedLocks locks;
    return locks;
}

// The service manager reads unit files at its reload, which reloads every unit and which it
// runs one at a time: customers whose slice files were written while a reload ran share the
// next one instead of queueing a reload each.
exec::CheckedRun reloadUnitFiles() {
    static SharedRun<exec::CheckedRun> reload([] { return systemd::daemonReload(); });
    return reload.run();
}

// systemctl's failure as the slice errors word it: "<why> (<what systemctl said>)".
Result<void> judged(const exec::CheckedRun& run) {
    if (run.ok()) return {};
    if (!run.started) return std::unexpected(*run.failure);
    return wrapf(*run.failure, "{1} ({0})", std::string(run.said()));
}

Result<void> startSlice(const std::string& unit) {
    if (auto started = judged(systemd::start(unit)); !started) {
        return wrapf(started.error(), "start slice: {}");
    }
    return {};
}

}  // namespace

std::string customerSliceUnitPath(std::string_view user) {
    return systemd::unitFile(systemd::customerSliceName(user));
}

Result<void> EnsureCustomerSlice(const std::string& user, const SliceLimits& limits,
                                 const std::string& limitsCache) {
    if (!validSliceUserName(user)) return fail("invalid username", ErrorCode::invalidInput);
    if (auto valid = validateSliceLimits(limits); !valid) return valid;
    if (!systemd::systemdRunning()) return fail("systemd not running");

    KeyedLocks::Guard lock = sliceUnitLocks().lock(user);
    SliceLimits effective = withSliceDefaults(limits);
    std::string text = renderSliceUnit(user, effective);
    std::string unit = systemd::customerSliceName(user);
    std::string path = customerSliceUnitPath(user);

    if (auto current = fs::readFile(path); current && *current == text) return startSlice(unit);

    if (auto written = fs::writeFileAtomic(path, text, 0644); !written) {
        return wrap("write slice", written.error());
    }
    if (auto reloaded = judged(reloadUnitFiles()); !reloaded) {
        return wrap("daemon-reload", reloaded.error());
    }
    auto started = startSlice(unit);
    if (!started) {
        logWarn("slice: start failed", {{"user", user}, {"error", started.error()}});
    }
    // The unit carries the new limits whether or not it started; the cache follows the unit.
    saveLimitsCache(user, effective, limitsCache);
    return started;
}

void removeCustomerSlice(const std::string& user, const std::string& limitsCache) {
    KeyedLocks::Guard lock = sliceUnitLocks().lock(user);
    (void)systemd::stop(systemd::customerSliceName(user));
    const std::string unit = customerSliceUnitPath(user);
    if (::unlink(unit.c_str()) != 0 && errno != ENOENT) {
        logWarn("failed to remove slice unit file",
                {{"error", fs::sysError("remove", unit, errno)}, {"path", unit}});
    }
    (void)reloadUnitFiles();
    dropLimitsCacheEntry(user, limitsCache);
}

void RunSliceMigration(std::string_view webRoot) {
    if (!systemd::systemdRunning()) return;
    SliceLimitsCache candidates = readLimitsCache();
    for (const std::string& dir : fs::globPaths(agentpaths::customerFPMPoolsGlob())) {
        std::string user(fs::baseName(fs::parentDir(dir)));
        candidates.try_emplace(user, SliceLimits{});
    }
    if (candidates.empty()) return;

    int ok = 0;
    int failed = 0;
    for (const auto& [user, limits] : candidates) {
        auto managed = customer::requireManagedCustomer(user, webRoot);
        if (!managed && (errorIs(managed.error(), ErrorCode::notFound) ||
                         errorIs(managed.error(), ErrorCode::invalidInput))) {
            continue;
        }
        auto applied = managed ? EnsureCustomerSlice(user, limits)
                               : Result<void>(std::unexpected(managed.error()));
        if (!applied) {
            logWarn("slice migration: failed", {{"user", user}, {"error", applied.error()}});
            ++failed;
        } else {
            ++ok;
        }
    }
    if (ok > 0 || failed > 0) {
        logInfo("slice migration: complete",
                {{"ok", ok}, {"failed", failed}, {"users", static_cast<long>(candidates.size())}});
    }
}

void cleanupLegacyCustomerSlices() {
    if (!systemd::systemdRunning()) return;
    int removed = 0;
    for (const std::string& path : fs::globPaths(systemd::unitFile("customer-*.slice"))) {
        (void)systemd::stop(std::string(fs::baseName(path)));
        if (::unlink(path.c_str()) == 0) ++removed;
    }
    if (removed > 0) {
        (void)systemd::daemonReload();
        logInfo("hardening: removed legacy customer-*.slice units", {{"removed", removed}});
    }
}

}  // namespace tamrel::runtimes
