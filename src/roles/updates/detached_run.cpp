#include "roles/updates/detached_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/rfc3339.hpp"
#include "core/text/split.hpp"
#include "roles/updates/update_paths.hpp"
#include "roles/updates/upgrade_scripts.hpp"

namespace tamrel::roles {

namespace {

constexpr std::string_view upgradeUnit = "tamrel-upgrade.service";
constexpr std::string_view versionAlignUnit = "tamrel-downgrade.service";
constexpr std::string_view phpPatchUnit = "tamrel-php-patch.service";

// The scripts' directory, made 0700 when missing; one that is a link or not root's is refused,
// and a wider mode narrowed.
Result<void> ensureRootOnlyDir(const char* dir) {
    ::mkdir(upgradeMarkerDir, 0755);
    if (::mkdir(dir, 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fs::sysError("mkdir", dir, errno));
    }
    fs::UniqueFd fd(::open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", dir, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(fs::sysError("stat", dir, errno));
    if (st.st_uid != 0) return failf("{} is not root's", dir);
    if ((st.st_mode & 07777) != 0700 && ::fchmod(fd.get(), 0700) != 0) {
        return std::unexpected(fs::sysError("chmod", dir, errno));
    }
    return {};
}

// Made anew: whatever lies at the path is removed, and the new file is created exclusively
// without following a link, so a file or link planted there is never written through and a name
// made again in between fails the run instead of being used.
Result<void> writeRunScript(const std::string& path, std::string_view script) {
    if (auto dir = ensureRootOnlyDir(detachedRunScriptDir); !dir) return dir;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fs::sysError("remove", path, errno));
    fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
    if (!fd) return std::unexpected(fs::sysError("create", path, errno));
    if (::fchmod(fd.get(), 0755) != 0) return std::unexpected(fs::sysError("chmod", path, errno));
    return fs::writeAll(fd.get(), script, path);
}

}  // namespace

DetachedRun upgradeRun() {
    return {upgradeUnit, upgradeScriptPath, "tamrel Sitedesk Upgrade"};
}

DetachedRun versionAlignRun() {
    return {versionAlignUnit, versionAlignScriptPath, "tamrel Sitedesk Version Align"};
}

DetachedRun phpPatchRun(std::string_view branch) {
    return {phpPatchUnit, phpPatchScriptPath, fmt::format("tamrel PHP {} patch", branch)};
}

bool isDetachedRunUnit(std::string_view unit) {
    return unit == upgradeUnit || unit == versionAlignUnit || unit == phpPatchUnit;
}

std::expected<void, DetachedRunFailure> startDetachedRun(const DetachedRun& run,
                                                         std::string_view script) {
    const std::string path(run.scriptPath);
    if (auto written = writeRunScript(path, script); !written) {
        ::unlink(path.c_str());
        return std::unexpected(DetachedRunFailure{DetachedRunStage::writeScript, written.error()});
    }
    writeUpgradeStartMarker(run.unit);
    (void)systemd::resetFailed(run.unit);
    auto unit = exec::runChecked(
        {"systemd-run", fmt::format("--unit={}", run.unit),
         fmt::format("--description={}", run.description), "--collect", "bash", path},
        {.capture = exec::Capture::combined});
    if (unit.ok()) return {};
    // Without systemd the run gets a session of its own and the null device for its streams, so
    // nothing ties it to the agent's process group or pipes.
    auto detached =
        exec::runChecked({"setsid", "-f", "bash", path}, {.capture = exec::Capture::none});
    if (!detached.ok()) {
        return std::unexpected(DetachedRunFailure{DetachedRunStage::start, detached.error()});
    }
    return {};
}

void writeUpgradeStartMarker(std::string_view unit) {
    std::string_view stem = unit;
    if (stem.ends_with(".service")) stem.remove_suffix(std::string_view(".service").size());
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_nsec = 0;
    ::mkdir(upgradeMarkerDir, 0755);  // present on every managed host; made where it is not
    auto written =
        fs::writeFile(upgradeStartMarkerPath(stem), text::rfc3339Utc(now), {.mode = 0600});
    if (!written) {
        logWarn("upgrade: failed to write start marker, UpgradeLog may see stale history",
                {{"unit", unit}, {"error", written.error()}});
    }
}

bool isPanelVersion(std::string_view version) {
    std::vector<std::string_view> parts = text::splitOn(version, '.');
    if (parts.size() < 3 || parts.size() > 4) return false;
    for (std::string_view part : parts) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
    }
    return true;
}

Result<void> launchDetachedVersionAlign(std::string_view version) {
    if (!isPanelVersion(version)) {
        return fail(fmt::format("invalid version {:?}", version), ErrorCode::invalidInput);
    }
    const DetachedRun run = versionAlignRun();
    auto started = startDetachedRun(run, versionAlignScript(version, run.scriptPath));
    if (!started) return std::unexpected(started.error().error);
    logInfo("version-align process started", {{"unit", run.unit}, {"version", version}});
    return {};
}

}  // namespace tamrel::roles
