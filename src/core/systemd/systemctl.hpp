#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/checked_run.hpp"

namespace tamrel::systemd {

// The systemctl calls every subsystem makes. Each runs "systemctl <verb> [<option>] <unit>" once
// with its output and error captured together and returns the judged run: ok() on exit status 0,
// error() reading "systemctl <verb> <unit>: exit status N: <what systemctl said>".

// What ends a call before systemctl does: the request's or the job's `stop`, and the deadline
// when one is set. Without them a call waits for systemctl however long the unit takes.
struct CallLimits {
    std::stop_token stop{};
    std::optional<std::chrono::steady_clock::time_point> deadline{};
};

exec::CheckedRun start(std::string_view unit, const CallLimits& limits = {});
exec::CheckedRun stop(std::string_view unit, const CallLimits& limits = {});
exec::CheckedRun restart(std::string_view unit, const CallLimits& limits = {});
exec::CheckedRun reload(std::string_view unit, const CallLimits& limits = {});
// "reload-or-restart": a reload when the unit runs, a start otherwise.
exec::CheckedRun reloadOrRestart(std::string_view unit);
exec::CheckedRun enable(std::string_view unit);
exec::CheckedRun disable(std::string_view unit);
// "enable --now": enable and start in one call.
exec::CheckedRun enableNow(std::string_view unit);
// "disable --now": disable and stop in one call.
exec::CheckedRun disableNow(std::string_view unit);
exec::CheckedRun resetFailed(std::string_view unit);
// "mask": the unit cannot be started, by hand or as a dependency, until it is unmasked.
exec::CheckedRun mask(std::string_view unit);
// "kill --signal=SIGKILL": every process of the unit dies at once, whatever group it joined.
exec::CheckedRun killAll(std::string_view unit);
// "systemctl daemon-reload": systemd rereads the unit files.
exec::CheckedRun daemonReload();

// "systemctl is-active <unit>" printed exactly "active"; a unit that is reloading is not.
bool isActive(std::string_view unit, const CallLimits& limits = {});
// "systemctl is-active --quiet <unit>" exited 0: the unit is active or reloading.
bool isActiveOrReloading(std::string_view unit);
// "systemctl is-enabled <unit>" printed exactly "enabled".
bool isEnabled(std::string_view unit);
// "systemctl is-failed <unit>" printed exactly "failed" (its exit status only says "not failed"
// for every other state, an unknown unit included).
bool isFailed(std::string_view unit);
// What "systemctl is-enabled <unit>" printed, trimmed ("enabled", "static", "masked", …; empty
// when systemctl printed nothing). `stop` ends the call early, as does a systemd that does not
// answer within 15 seconds.
std::string unitFileState(std::string_view unit, std::stop_token stop = {});

// A unit's properties as "systemctl show" prints them, by name.
using UnitProperties = std::map<std::string, std::string, std::less<>>;

// "systemctl show --no-pager --property=<properties joined by ","> <unit>", standard output and
// error captured apart; `stop` ends it early, as does a systemd that does not answer within 15
// seconds. The properties are in its output (properties()).
exec::CheckedRun show(std::string_view unit, std::initializer_list<std::string_view> properties,
                      std::stop_token stop = {});
// The properties of "systemctl show" output: each line trimmed and cut at its first "=" into key
// and value; lines without "=" are skipped, and a later line with the same key wins.
UnitProperties properties(std::string_view showOutput);

// "systemctl cat <unit>" succeeded: systemd has a unit file for it.
bool hasUnitFile(std::string_view unit);
// The unit files "systemctl list-unit-files <filters> --no-legend --no-pager" lists (the first
// column, such as "php8.2-fpm.service"): a pattern that systemctl matches itself, or options such
// as "--type=service" and "--state=enabled". `stop` ends it early, as does a systemd that does
// not answer within 30 seconds (it reads every unit file). Failure: the judged run's error().
Result<std::vector<std::string>> unitFiles(std::initializer_list<std::string_view> filters,
                                           std::stop_token stop = {});

// The units systemd has loaded that "systemctl list-units <filters> --no-legend --no-pager
// --plain" lists (the first column): patterns that systemctl matches itself, or options such as
// "--type=service" and "--state=inactive". Failure: the judged run's error().
Result<std::vector<std::string>> loadedUnits(std::initializer_list<std::string_view> filters,
                                             const CallLimits& limits = {});

// "systemd-run --on-active=3s --timer-property=AccuracySec=1s systemctl reboot": the host
// reboots three seconds after a transient timer is set, so that an answer can still go out.
exec::CheckedRun scheduleReboot(const CallLimits& limits = {});

// "systemctl --failed --no-legend --no-pager --plain": the failed units, one a line, in the
// output; bounded like show().
exec::CheckedRun listFailed(std::stop_token stop = {});

// True when systemd runs as the init system ("/run/systemd/system" exists).
bool systemdRunning();

}  // namespace tamrel::systemd
