#pragma once

#include "core/exec/checked_run.hpp"

namespace tamrel::sshd {

// "sshd -t": the SSH server's test of its configuration with every drop-in, judged by exit
// status; what it said is its output and error together.
exec::CheckedRun testConfig();

}  // namespace tamrel::sshd
