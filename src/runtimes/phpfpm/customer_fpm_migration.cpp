#include "runtimes/phpfpm/customer_fpm_migration.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/exec/run.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/php/php_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/txn/prior_file.hpp"
#include "core/wait/wait_until.hpp"
#include "runtimes/phpfpm/customer_fpm_assets.hpp"
#include "runtimes/phpfpm/customer_fpm_paths.hpp"
#include "runtimes/phpfpm/fpm_reload.hpp"

namespace tamrel::runtimes {

namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

bool pathExists(const stdfs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

Result<void> makeDir(const std::string& path, std::string_view context) {
    std::error_code ec;
    bool created = stdfs::create_directories(path, ec);
    if (ec) return failf("{}: mkdir {}: {}", context, path, ec.message());
    if (created) ::chmod(path.c_str(), 0755);  // not narrowed by the umask
    return {};
}

// What the customer had of an own master before the migration touched anything: the files and
// directories it writes and the state of the unit. Putting it back makes a failed migration
// leave no trace that later steps could read as "own master configured".
class PriorState {
  public:
    explicit PriorState(const std::string& user) : user_(user), unit_(customerFPMUnit(user)) {
        ownDirs_ = {customerFPMDir(user), customerFPMRunDir(user), customerFPMLogDir(user)};
        for (const stdfs::path& dir :
             {ownDirs_[0], ownDirs_[1], ownDirs_[2], stdfs::path(customerPHPVersionDir)}) {
            for (stdfs::path missing = dir; !pathExists(missing); missing = missing.parent_path()) {
                createdDirs_.push_back(missing);
            }
        }
        // Deepest first, so a parent is empty by the time it is removed.
        std::ranges::sort(createdDirs_, std::greater<>());
        for (const std::string& path : {customerFPMPoolPath(user), customerFPMMasterConfPath(user),
                                        customerPHPVersionMarker(user)}) {
            // A file there but unreadable is left out: the migration fails before it changes it.
            if (auto prior = capturePriorFile(path)) files_.push_back(std::move(*prior));
        }
    }

    // Called before the unit is enabled, so a rollback knows what to undo.
    void noteUnitState() {
        unitTouched_ = true;
        wasActive_ = systemd::isActive(unit_);
        wasEnabled_ = systemd::isEnabled(unit_);
    }

    void stopUnitIfStarted() const {
        if (!unitTouched_) return;
        if (!wasActive_) {
            (void)systemd::stop(unit_);
            (void)systemd::resetFailed(unit_);
        }
        if (!wasEnabled_) (void)systemd::disable(unit_);
    }

    void restoreFiles() const {
        for (const PriorFile& file : files_) {
            if (auto ok = restorePriorFile(file); !ok) {
                logError("fpm migration rollback: restore file failed",
                         {{"user", user_}, {"path", file.path}, {"error", ok.error()}});
            }
        }
        for (const stdfs::path& dir : createdDirs_) {
            std::error_code ec;
            if (std::ranges::find(ownDirs_, dir) != ownDirs_.end()) {
                stdfs::remove_all(dir, ec);
            } else {
                // Shared parents (/etc/tamrel/fpm…) go only while nothing else lives in them.
                stdfs::remove(dir, ec);
                if (ec == std::errc::directory_not_empty) continue;
            }
            if (ec) {
                logError("fpm migration rollback: remove directory failed",
                         {{"user", user_}, {"path", dir.string()}, {"error", ec.message()}});
            }
        }
    }

  private:
    std::string user_;
    std::string unit_;
    std::vector<stdfs::path> ownDirs_;      // the customer's own, removed with their content
    std::vector<stdfs::path> createdDirs_;  // everything the migration may create, deepest first
    std::vector<PriorFile> files_;
    bool unitTouched_ = false;
    bool wasActive_ = false;
    bool wasEnabled_ = false;
};

// The steps after the shared pool was renamed aside; any failure hands the socket back to the
// shared master.
class Switch {
  public:
    Switch(const std::string& user, std::string version, std::string sharedPool, PriorState& prior)
        : user_(user),
          version_(std::move(version)),
          sharedPool_(std::move(sharedPool)),
          aside_(sharedPool_ + ".pre-migration"),
          prior_(prior) {}

    Result<void> run() {
        std::string unit = customerFPMUnit(user_);
        if (auto ok = step("reload shared fpm", systemd::reload(sharedFPMUnit(version_))); !ok) {
            return ok;
        }
        awaitSharedReexec();
        prior_.noteUnitState();
        if (auto ok = step("enable service", systemd::enable(unit)); !ok) return ok;
        if (auto ok = step("start service", systemd::start(unit)); !ok) return ok;
        if (!wait::until(
                activeBound, [&] { return systemd::isActive(unit); }, activePoll)) {
            return rollBack("service did not become active", Error("timeout"));
        }
        ::unlink(aside_.c_str());
        return {};
    }

  private:
    // At most this long for the new master to report itself active.
    static constexpr auto activeBound = 5000ms;
    // systemctl is a program: asked at this pace, the wait ends soon after the master is up.
    static constexpr auto activePoll = 50ms;
    // The time the shared master is given to re-execute without the pool.
    static constexpr auto reexecBound = 200ms;

    // The shared master re-executes after its reload (systemd's reload only signals it) and, once
    // up again without the pool, closes the socket it inherited and removes its path. Starting the
    // own master before that would let the shared master remove the path the own master has just
    // bound. Waited for up to the time the shared master is given; past it the migration goes on.
    void awaitSharedReexec() const {
        std::string socket = phpFPMSocketPath(version_, user_);
        if (!wait::forPathGone(socket, reexecBound)) {
            logDebug("fpm migration: shared master still holds the socket",
                     {{"user", user_}, {"socket", socket}});
        }
    }

    Result<void> step(std::string_view stage, const exec::CheckedRun& run) {
        if (run.ok()) return {};
        Error cause =
            Error::wrapping(fmt::format("{}: {}", run.said(), run.failure->text()), *run.failure);
        return rollBack(stage, std::move(cause));
    }

    Result<void> rollBack(std::string_view stage, Error cause) {
        // The own master lets go of the socket before the shared master takes it back; left
        // running (or restarting on failure) it would take the socket path over again.
        prior_.stopUnitIfStarted();
        bool restored = std::rename(aside_.c_str(), sharedPool_.c_str()) == 0;
        if (!restored) {
            logError("fpm migration rollback: restore pool failed",
                     {{"user", user_},
                      {"stage", stage},
                      {"restore_error", std::strerror(errno)},
                      {"cause", cause}});
        }
        (void)systemd::reload(sharedFPMUnit(version_));
        // Without the shared pool back in place the staged copy is the only one left.
        if (restored) prior_.restoreFiles();
        std::string text = fmt::format("{}: {} (rolled back)", stage, cause.text());
        return std::unexpected(Error::wrapping(std::move(text), std::move(cause)));
    }

    const std::string& user_;
    std::string version_;
    std::string sharedPool_;
    std::string aside_;
    PriorState& prior_;
};

// "<php::poolDir(version)>/<user>.conf" → "<version>".
Result<std::string> poolVersion(const std::string& path) {
    std::vector<std::string_view> parts;
    std::string_view rest = path;
    for (size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
        parts.push_back(rest.substr(0, slash));
        rest.remove_prefix(slash + 1);
    }
    parts.push_back(rest);
    if (parts.size() < 5 || !patterns::matches(patterns::phpVersionPattern(), parts[3])) {
        return failf("unexpected pool path: {}", path);
    }
    return std::string(parts[3]);
}

// The staging steps before the switch; they change nothing the running masters read.
Result<void> stage(const std::string& user, const std::string& version,
                   const std::string& poolText) {
    if (auto ok = makeDir(customerFPMDir(user), "mkdir staging"); !ok) return ok;
    if (auto ok = makeDir(customerFPMRunDir(user), "mkdir run"); !ok) return ok;
    if (auto ok = makeDir(customerFPMLogDir(user), "mkdir log"); !ok) return ok;
    if (auto ok = fs::writeFileAtomic(customerFPMPoolPath(user), poolText, 0644); !ok) {
        return wrap("write staged pool", ok.error());
    }
    if (auto ok =
            fs::writeFileAtomic(customerFPMMasterConfPath(user), customerFPMMasterConf(user), 0644);
        !ok) {
        return wrap("write staged master", ok.error());
    }
    if (auto ok = testOwnFPMConfig(user, version); !ok) return ok;
    if (auto ok = makeDir(std::string(customerPHPVersionDir), "mkdir version dir"); !ok) return ok;
    if (auto ok = fs::writeFileAtomic(customerPHPVersionMarker(user), version, 0644); !ok) {
        return wrap("write version marker", ok.error());
    }
    return {};
}

}  // namespace

Result<void> StartPerCustomerFPM(const std::string& user, const std::string& version,
                                 const std::string& poolText) {
    if (!acceptableFPMUser(user)) return fail("invalid username", ErrorCode::invalidInput);
    PriorState prior(user);
    if (auto staged = stage(user, version, poolText); !staged) {
        prior.restoreFiles();
        return staged;
    }
    const std::string unit = customerFPMUnit(user);
    prior.noteUnitState();
    auto failed = [&](std::string_view what, std::string cause) -> Result<void> {
        prior.stopUnitIfStarted();
        prior.restoreFiles();
        return failf("{}: {} (rolled back)", what, cause);
    };
    for (bool starting : {false, true}) {
        exec::CheckedRun ran = starting ? systemd::start(unit) : systemd::enable(unit);
        if (!ran.ok()) {
            return failed(starting ? "start service" : "enable service",
                          fmt::format("{}: {}", ran.said(), ran.failure->text()));
        }
    }
    if (!wait::until(
            5000ms, [&] { return systemd::isActive(unit); }, 50ms)) {
        return failed("service did not become active", "timeout");
    }
    logInfo("fpm: customer started on its own service", {{"user", user}, {"php_version", version}});
    return {};
}

Result<void> MigratePoolToPerCustomerFPM(const std::string& user) {
    if (!acceptableFPMUser(user)) return fail("invalid username", ErrorCode::invalidInput);
    if (pathExists(customerFPMPoolPath(user)) && systemd::isActive(customerFPMUnit(user))) {
        return {};
    }

    std::vector<std::string> pools = fs::globPaths(php::customerPoolGlob(user));
    if (pools.empty()) return {};
    const std::string& sharedPool = pools.front();
    auto version = poolVersion(sharedPool);
    if (!version) return std::unexpected(version.error());
    auto poolText = fs::readFile(sharedPool);
    if (!poolText) return wrap("read pool", poolText.error());

    PriorState prior(user);
    if (auto staged = stage(user, *version, *poolText); !staged) {
        prior.restoreFiles();
        return staged;
    }
    std::string aside = sharedPool + ".pre-migration";
    if (std::rename(sharedPool.c_str(), aside.c_str()) != 0) {
        int err = errno;
        prior.restoreFiles();
        return failf("rename old pool: {}", std::strerror(err));
    }
    // From here on the shared master drops the pool at its reload and the own master takes the
    // socket; a failure hands it back.
    if (auto switched = Switch(user, *version, sharedPool, prior).run(); !switched) {
        return switched;
    }
    logInfo("fpm: migrated customer to per-customer service",
            {{"user", user}, {"php_version", *version}});
    return {};
}

void RunFPMMigration(std::string_view webRoot) {
    if (!systemd::systemdRunning() || !exec::lookPath("systemctl")) return;
    int migrated = 0;
    int skipped = 0;
    int failed = 0;
    for (const std::string& path : fs::globPaths(php::poolFilesGlob())) {
        std::string file = stdfs::path(path).filename().string();
        if (file == "www.conf") continue;
        std::string user = file.substr(0, file.size() - 5);
        if (!acceptableFPMUser(user)) continue;
        // Pools of accounts the agent does not manage (an administrator's own pool, a system
        // account) stay with the shared master.
        if (!customer::requireManagedCustomer(user, webRoot)) {
            ++skipped;
            continue;
        }
        if (auto ok = MigratePoolToPerCustomerFPM(user); !ok) {
            logWarn("fpm: migration failed", {{"user", user}, {"error", ok.error()}});
            ++failed;
        } else {
            ++migrated;
        }
    }
    if (migrated > 0 || failed > 0) {
        logInfo("fpm: per-customer migration run complete",
                {{"migrated", migrated}, {"skipped", skipped}, {"failed", failed}});
    }
}

}  // namespace tamrel::runtimes
