#include "hostadmin/failed_units/notify_failure.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/exec/checked_run.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/systemd/systemctl.hpp"
#include "hostadmin/failed_units/failure_alert_paths.hpp"
#include "hostadmin/failed_units/skipped_units.hpp"

namespace tamrel::hostadmin {

namespace {

namespace stdfs = std::filesystem;

// Two switches at once would interleave their writes and removals.
std::mutex switchLock;

// A file a switch writes: whole, with its mode when new; one that exists keeps its mode.
Result<void> writeAlertFile(const std::string& path, std::string_view content, mode_t mode) {
    return fs::writeFile(path, content, {.mode = mode, .keepExisting = true});
}

// The characters systemd allows in a unit name; one listed by systemctl has no others, so the
// drop-in's path stays inside the unit directory.
bool plainUnitName(std::string_view unit) {
    if (unit.empty() || unit.starts_with('.')) return false;
    for (char c : unit) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == ':' || c == '-' || c == '_' || c == '.' || c == '@' || c == '\\';
        if (!allowed) return false;
    }
    return true;
}

// Writes the unit's drop-in, its directory made first (mode 0755 when new). False after logging
// why it could not.
bool hookService(const std::string& unit) {
    if (!plainUnitName(unit)) {
        logWarn("notify-failure: mkdir failed", {{"unit", unit}, {"error", "not a unit name"}});
        return false;
    }
    const std::string dir = std::string(systemdUnitDir) + "/" + unit + ".d";
    std::error_code ec;
    if (stdfs::create_directories(dir, ec)) {
        stdfs::permissions(dir, static_cast<stdfs::perms>(0755), ec);
    }
    if (ec) {
        logWarn("notify-failure: mkdir failed", {{"unit", unit}, {"error", ec.message()}});
        return false;
    }
    if (auto written = writeAlertFile(dir + "/" + notifyDropInName, notifyDropIn(), 0644);
        !written) {
        logWarn("notify-failure: drop-in write failed",
                {{"unit", unit}, {"error", written.error()}});
        return false;
    }
    return true;
}

}  // namespace

bool isSafeNotifyEmail(std::string_view address) {
    if (address.size() < 3 || address.size() > 254) return false;
    size_t at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at == address.size() - 1) return false;
    return address.find_first_of("\n\r\"'$`") == std::string_view::npos;
}

Result<std::vector<std::string>> listEnabledServices(std::stop_token stop) {
    return systemd::unitFiles({"--type=service", "--state=enabled"}, stop);
}

Result<void> enableNotifyFailure(std::stop_token stop, std::string_view recipient,
                                 std::string_view sender) {
    std::lock_guard lock(switchLock);
    if (auto written =
            writeAlertFile(notifySenderPath, notifySenderScript(recipient, sender), 0755);
        !written) {
        return wrap("write sender script", written.error());
    }
    if (auto written = writeAlertFile(notifyTemplatePath, notifyTemplateUnit(), 0644); !written) {
        return wrap("write template", written.error());
    }
    auto services = listEnabledServices(stop);
    if (!services) return wrap("list services", services.error());
    int hooked = 0;
    for (const std::string& unit : *services) {
        if (!isSkippedUnit(unit) && hookService(unit)) ++hooked;
    }
    if (exec::CheckedRun reloaded = systemd::daemonReload(); !reloaded.ok()) {
        return wrap("daemon-reload", reloaded.error());
    }
    logInfo("notify-failure enabled", {{"recipient", recipient}, {"services", hooked}});
    return {};
}

void disableNotifyFailure() {
    std::lock_guard lock(switchLock);
    std::error_code ec;
    for (const stdfs::directory_entry& entry : stdfs::directory_iterator(systemdUnitDir, ec)) {
        const stdfs::path& dir = entry.path();
        // A link to a directory elsewhere is not one the agent made.
        if (dir.extension() != ".d" || !entry.is_directory(ec) || entry.is_symlink(ec)) continue;
        std::error_code gone;
        if (!stdfs::remove(dir / notifyDropInName, gone)) continue;
        if (stdfs::is_empty(dir, gone)) stdfs::remove(dir, gone);
    }
    ::unlink(notifyTemplatePath);
    ::unlink(notifySenderPath);
    (void)systemd::daemonReload();
    logInfo("notify-failure disabled (all artifacts removed)");
}

}  // namespace tamrel::hostadmin
