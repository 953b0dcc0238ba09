#pragma once

#include <expected>
#include <stop_token>

#include "core/txn/service_change.hpp"

namespace tamrel::sshd {

// sshd takes up its configuration: systemctl reload sshd, else ssh (the unit's name on Debian).
// When both fail: the second run's failure, and what both runs said, joined by a line break.
std::expected<void, StepFailure> reloadSSHDaemon();

// One reload of the unit this host names the SSH server by: "sshd" when the package ships that
// unit, else Debian's "ssh" (which offers sshd only as an alias once enabled); stopped with `stop`.
// Failure: "reload <unit>: …" with what systemctl said.
std::expected<void, StepFailure> reloadSSHDUnit(std::stop_token stop);

}  // namespace tamrel::sshd
