#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::exec {

// One run of a program judged by its exit status: what it wrote, why it failed, and the one
// failure text every caller without a text of its own uses.
struct CheckedRun {
    std::vector<std::string> argv;
    Capture capture = Capture::separate;
    // The program was started; false when the failure is the start error.
    bool started = false;
    // What the program wrote; empty when it could not be started.
    RunResult result{};
    // Unset when the program exited 0. Otherwise the start error ("start \"prog\": …", with
    // ErrorCode::notFound when the program is missing) or RunResult::failure() ("exit status 2",
    // "signal: killed", "timed out", "cancelled").
    std::optional<Error> failure{};

    bool ok() const { return !failure; }

    // What the program said, trimmed: its standard error, or its output and error together under
    // Capture::combined; empty when it could not be started.
    std::string_view said() const;

    // Standard output, trimmed.
    std::string_view output() const;

    // For a query whose caller reads an empty answer as "nothing there": output() when ok, else
    // the empty text and the warning "command failed" with the program ("command"), its
    // arguments joined by blanks ("args"), the failure ("error") and what it said ("stderr").
    std::string outputOrWarn() const;

    // "<program> <arguments joined by blanks>: <failure>: <said>", keeping the failure as its
    // cause, so a caller can still test ErrorCode::notFound or ErrorCode::timeout. A program given
    // without arguments still has the blank after its name. Only for a run that is not ok.
    Error error() const;

    // "<what>: <failure>: <said>", keeping the failure as its cause: for a caller that names the
    // run in its own words. Only for a run that is not ok.
    Error errorAs(std::string_view what) const;

    // Nothing when ok, else error().
    Result<void> check() const;
};

// Runs argv with exec::run and judges it. The argument vector reaches error texts and log lines,
// so a secret must never be one of its elements: secrets go on standard input, in the
// environment or in a 0600 file.
CheckedRun runChecked(std::vector<std::string> argv, const RunOptions& options = {});

}  // namespace tamrel::exec
