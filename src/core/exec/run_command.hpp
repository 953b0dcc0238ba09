#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel {

// The two plain command runners, thin forms of exec::runChecked. Both start `program` directly
// with `args` (no shell), with the agent's environment and working directory and no time-out. The
// program name and every argument are written into error texts and log lines, so a caller must
// never pass a secret as an argument: secrets go to the program on standard input, in its
// environment or in a 0600 file (use exec::runChecked with its options for that).

// Succeeds when the program exits 0. Standard output is discarded; standard error is kept for the
// error text "<program> <args joined by blanks>: <why>: <trimmed standard error>", where <why> is
// "exit status N", "signal: …" or why the program could not be started. Logs nothing.
Result<void> runCommand(std::string_view program, const std::vector<std::string>& args);

// The program's standard output, trimmed, when it exits 0. Any failure logs the warning
// "command failed" and gives the empty text, so a caller cannot tell it from a program that
// printed nothing.
std::string runCommandOutput(std::string_view program, const std::vector<std::string>& args);

}  // namespace tamrel
