#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::startup {

// What a start-up check found true last time, and on which inputs, kept across starts in
// "/var/lib/tamrel/startup-inputs.json" (0600). A check whose inputs are as they were when it
// last passed need not run its program again: a restart of a converged host then costs file
// reads only. A missing or unreadable record only means that every check runs.

// The size, modification time and inode of each path (or "-" for a path that is missing), one
// line each, in the order given: a program that rewrites one of them changes the fingerprint.
std::string fileFingerprint(const std::vector<std::string>& paths);

// Whether `check` last passed on inputs with this fingerprint.
bool passedOn(std::string_view check, const std::string& fingerprint);

// Records that `check` passed on inputs with this fingerprint; a failed write is logged at Debug.
void recordPass(std::string_view check, const std::string& fingerprint);

}  // namespace tamrel::startup
