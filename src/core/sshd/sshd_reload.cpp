#include "core/sshd/sshd_reload.hpp"

#include <string>

#include "core/systemd/systemctl.hpp"

namespace tamrel::sshd {

std::expected<void, StepFailure> reloadSSHDaemon() {
    exec::CheckedRun first = systemd::reload("sshd");
    if (first.ok()) return {};
    exec::CheckedRun second = systemd::reload("ssh");
    if (second.ok()) return {};
    std::string said(first.said());
    if (!said.empty() && !second.said().empty()) said += "\n";
    said += second.said();
    return std::unexpected(StepFailure{*second.failure, std::move(said)});
}

}  // namespace tamrel::sshd
