/*
 * Asks systemd to reload the SSH server, whose unit is called "sshd" or "ssh". reloadSSHDaemon
 * tries both names in turn, while reloadSSHDUnit picks one by the unit file and runs once.
 */
#include "core/sshd/sshd_reload.hpp"

#include <string>

#include <fmt/format.h>

#include "core/fs/file_exists.hpp"
#include "core/sshd/sshd_paths.hpp"
#include "core/systemd/systemctl.hpp"

namespace tamrel::sshd {

std::expected<void, StepFailure> reloadSSHDaemon() {
    exec::CheckedRun first = systemd::reload("sshd");
    if (first.ok()) return {};
    exec::CheckedRun second = systemd::reload("ssh");
    if (second.ok()) return {};
    std::string said(first.said());
    // The break goes in only between two texts; one silent run adds no blank line.
    if (!said.empty() && !second.said().empty()) said += "\n";
    said += second.said();
    // `failure` is read only here, after ok() was false.
    return std::unexpected(StepFailure{*second.failure, std::move(said)});
}

std::expected<void, StepFailure> reloadSSHDUnit(std::stop_token stop) {
    const std::string unit = fs::fileExists(sshdUnitFile) ? "sshd" : "ssh";
    exec::CheckedRun reload = systemd::reload(unit, {.stop = std::move(stop)});
    if (reload.ok()) return {};
    return std::unexpected(
        StepFailure{reload.errorAs(fmt::format("reload {}", unit)), std::string(reload.said())});
}

}  // namespace tamrel::sshd
