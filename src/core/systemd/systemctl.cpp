#include "core/systemd/systemctl.hpp"

#include <sys/stat.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tamrel::systemd {

namespace {

exec::CheckedRun systemctl(std::initializer_list<std::string_view> args) {
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), args.begin(), args.end());
    return exec::runChecked(std::move(argv), {.capture = exec::Capture::combined});
}

}  // namespace

exec::CheckedRun start(std::string_view unit) {
    return systemctl({"start", unit});
}

exec::CheckedRun stop(std::string_view unit) {
    return systemctl({"stop", unit});
}

exec::CheckedRun restart(std::string_view unit) {
    return systemctl({"restart", unit});
}

exec::CheckedRun reload(std::string_view unit) {
    return systemctl({"reload", unit});
}

exec::CheckedRun enable(std::string_view unit) {
    return systemctl({"enable", unit});
}

exec::CheckedRun disable(std::string_view unit) {
    return systemctl({"disable", unit});
}

exec::CheckedRun enableNow(std::string_view unit) {
    return systemctl({"enable", "--now", unit});
}

exec::CheckedRun disableNow(std::string_view unit) {
    return systemctl({"disable", "--now", unit});
}

exec::CheckedRun resetFailed(std::string_view unit) {
    return systemctl({"reset-failed", unit});
}

exec::CheckedRun killAll(std::string_view unit) {
    return systemctl({"kill", "--signal=SIGKILL", unit});
}

exec::CheckedRun daemonReload() {
    return systemctl({"daemon-reload"});
}

bool isActive(std::string_view unit) {
    exec::CheckedRun run = systemctl({"is-active", unit});
    return run.ok() && run.output() == "active";
}

bool isActiveOrReloading(std::string_view unit) {
    return systemctl({"is-active", "--quiet", unit}).ok();
}

bool isEnabled(std::string_view unit) {
    return systemctl({"is-enabled", unit}).output() == "enabled";
}

bool systemdRunning() {
    struct stat st {};
    return ::stat("/run/systemd/system", &st) == 0;
}

}  // namespace tamrel::systemd
