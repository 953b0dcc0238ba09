#pragma once

#include <string_view>

#include "core/exec/checked_run.hpp"

namespace tamrel::systemd {

// The systemctl calls every subsystem makes. Each runs "systemctl <verb> [<option>] <unit>" once
// with its output and error captured together and returns the judged run: ok() on exit status 0,
// error() reading "systemctl <verb> <unit>: exit status N: <what systemctl said>".

exec::CheckedRun start(std::string_view unit);
exec::CheckedRun stop(std::string_view unit);
exec::CheckedRun restart(std::string_view unit);
exec::CheckedRun reload(std::string_view unit);
exec::CheckedRun enable(std::string_view unit);
exec::CheckedRun disable(std::string_view unit);
// "enable --now": enable and start in one call.
exec::CheckedRun enableNow(std::string_view unit);
// "disable --now": disable and stop in one call.
exec::CheckedRun disableNow(std::string_view unit);
exec::CheckedRun resetFailed(std::string_view unit);
// "kill --signal=SIGKILL": every process of the unit dies at once, whatever group it joined.
exec::CheckedRun killAll(std::string_view unit);
// "systemctl daemon-reload": systemd rereads the unit files.
exec::CheckedRun daemonReload();

// "systemctl is-active <unit>" printed exactly "active"; a unit that is reloading is not.
bool isActive(std::string_view unit);
// "systemctl is-active --quiet <unit>" exited 0: the unit is active or reloading.
bool isActiveOrReloading(std::string_view unit);
// "systemctl is-enabled <unit>" printed exactly "enabled".
bool isEnabled(std::string_view unit);

// True when systemd runs as the init system ("/run/systemd/system" exists).
bool systemdRunning();

}  // namespace tamrel::systemd
