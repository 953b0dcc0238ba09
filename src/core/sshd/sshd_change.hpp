#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/sshd/sshd_reload.hpp"
#include "core/txn/service_change.hpp"

namespace tamrel::sshd {

// One change of the SSH server's files.
struct SSHDChange {
    // Names the change in the log of a file that could not be put back ("sshd change").
    std::string_view label;
    // Captured, and put back when the change is refused. None: what the change wrote stays
    // whatever follows (sshd keeps its running configuration until a reload succeeds).
    std::vector<std::string> files;
    // "sshd -t" judges the result before any reload.
    bool tested = false;
    // The reload policy: run in turn, the first failure refuses the change.
    std::vector<ServiceStep> reloads = {reloadSSHDaemon};
};

// The SSH server's change on the course of every configuration change: capture, `change`, the
// test when asked for, the reloads; a refusal puts the captured files back.
std::expected<ChangeMade, ServiceRefusal> applySSHDChange(const SSHDChange& sshdChange,
                                                          const ServiceChangeStep& change);

}  // namespace tamrel::sshd
