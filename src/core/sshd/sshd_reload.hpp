#pragma once

#include <expected>

#include "core/txn/service_change.hpp"

namespace tamrel::sshd {

// sshd takes up its configuration: systemctl reload sshd, else ssh (the unit's name on Debian).
// When both fail: the second run's failure, and what both runs said, joined by a line break.
std::expected<void, StepFailure> reloadSSHDaemon();

}  // namespace tamrel::sshd
