/*
 * Runs a program once and keeps its arguments, output and failure in one record that callers can
 * read, log or turn into an error. runChecked fills the record and the other methods only read it.
 * Whether a failure is set decides success, not whether the program wrote to standard error.
 */
#include "core/exec/checked_run.hpp"

#include <algorithm>
#include <span>

#include <fmt/ranges.h>

#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::exec {

std::string_view CheckedRun::said() const {
    return text::trimSpace(capture == Capture::combined ? result.out : result.err);
}

std::string_view CheckedRun::output() const {
    return text::trimSpace(result.out);
}

std::string CheckedRun::outputOrWarn() const {
    if (ok()) return std::string(output());
    // The minimum keeps an empty argv from stepping past its end; otherwise it skips the program
    // name.
    std::span<const std::string> args(argv.begin() + std::min<size_t>(argv.size(), 1), argv.end());
    logWarn("command failed", {{"command", argv.empty() ? std::string() : argv.front()},
                               {"args", fmt::format("{}", fmt::join(args, " "))},
                               {"error", failure.value_or(Error("exit status 0"))},
                               {"stderr", said()}});
    return {};
}

Error CheckedRun::error() const {
    Error cause = failure.value_or(Error("exit status 0"));
    if (argv.empty()) return cause;
    std::span<const std::string> args(argv.begin() + 1, argv.end());
    // With {"id", "bob"}, exit status 1 and "no such user" on standard error, this gives "id bob:
    // exit status 1: no such user".
    std::string text =
        fmt::format("{} {}: {}: {}", argv.front(), fmt::join(args, " "), cause.text(), said());
    return Error::wrapping(std::move(text), std::move(cause));
}

Error CheckedRun::errorAs(std::string_view what) const {
    Error cause = failure.value_or(Error("exit status 0"));
    std::string text = fmt::format("{}: {}: {}", what, cause.text(), said());
    return Error::wrapping(std::move(text), std::move(cause));
}

Result<void> CheckedRun::check() const {
    if (ok()) return {};
    return std::unexpected(error());
}

CheckedRun runChecked(std::vector<std::string> argv, const RunOptions& options) {
    auto run = exec::run(argv, options);
    CheckedRun checked{.argv = std::move(argv), .capture = options.capture};
    if (!run) {
        checked.failure = run.error();
    } else {
        checked.started = true;
        // Read the failure before the next line moves the result away.
        if (!run->ok()) checked.failure = run->failure();
        checked.result = std::move(*run);
    }
    return checked;
}

}  // namespace tamrel::exec
