#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::roles {

// A package run that must outlive the agent (it may install the agent's own package, which
// restarts it): a bash script started as a transient systemd unit, or, when systemd-run fails,
// as a process of a session of its own. The agent keeps nothing about it in memory; the panel
// follows the unit's journal.
struct DetachedRun {
    std::string_view unit;        // "tamrel-upgrade.service"
    std::string_view scriptPath;  // in detachedRunScriptDir
    std::string description;      // the unit's description
};

// The three runs; a PHP patch run's description names its branch.
DetachedRun upgradeRun();
DetachedRun versionAlignRun();
DetachedRun phpPatchRun(std::string_view branch);

// The unit names the log route accepts: the three runs' units.
bool isDetachedRunUnit(std::string_view unit);

// Which step of a start failed.
enum class DetachedRunStage { writeScript, start };
struct DetachedRunFailure {
    DetachedRunStage stage;
    Error error;
};

// Writes `script` to the run's script path and starts it. The scripts' directory is made root's
// and 0700 (a link or a directory of another owner fails the start). The file is made anew,
// exclusively and with mode 0755, after whatever was at the path (a file or a link someone planted
// there) is removed: nothing is ever written through an existing name, and a name made again in
// between fails the start. Then writes the start marker, clears a failed unit of that name and
// starts "systemd-run --unit=… --description=… --collect bash <script>"; when that fails, "setsid
// -f bash <script>" with standard input, output and error on /dev/null, not waited for.
std::expected<void, DetachedRunFailure> startDetachedRun(const DetachedRun& run,
                                                         std::string_view script);

// Writes the current UTC time ("2026-03-01T12:00:00Z", no line feed, mode 0600) to the start
// marker of `unit` (".service" taken off); a failure is only logged.
void writeUpgradeStartMarker(std::string_view unit);

// Whether `version` is a panel version: three or four dot-separated decimal numbers.
bool isPanelVersion(std::string_view version);

// Writes the version-align script for `version` (which must be a panel version) and starts it;
// logs "version-align process started". The error of the failed step otherwise.
Result<void> launchDetachedVersionAlign(std::string_view version);

}  // namespace tamrel::roles
