#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::exec {

// Where the child's standard output and standard error go.
enum class Capture {
    separate,    // output into RunResult::out, error into RunResult::err
    combined,    // both into RunResult::out, in the order the child wrote them
    stderrOnly,  // output discarded, error into RunResult::err
    none,        // both discarded
};

struct RunOptions {
    // The child's whole environment as "NAME=value" entries; unset: the agent's own. Commands
    // that run as a customer pass customerEnvironment().
    std::optional<std::vector<std::string>> env{};
    // Empty: the agent's working directory.
    std::string workDir{};
    // Fed to standard input, which then ends; unset: standard input is /dev/null.
    std::optional<std::string> input{};
    // Standard input taken piece by piece as the child reads, in place of `input`: each call
    // gives the next piece, an empty piece ends the input, and an error ends it too and is
    // reported as RunResult::inputError (the child sees its input end early). The piece must
    // stay valid until the next call.
    std::function<Result<std::string_view>()> inputSource{};
    // Standard output handed over piece by piece as the child writes it, in place of capturing
    // it (Capture::separate, or Capture::combined for both streams as written). Returning false
    // stops the run like `stop` does.
    std::function<bool(std::string_view)> outputSink{};
    Capture capture = Capture::separate;
    // Bytes kept per captured stream. The rest is still read and dropped so the child never
    // blocks on a full pipe.
    size_t captureLimit = size_t{16} << 20;
    // When it passes, or when `stop` is requested, the child's whole process group gets SIGTERM
    // (`stopSignal` for a stop), and SIGKILL once the child has ended or `killGrace` has passed,
    // whichever comes first. Nothing is signalled once the child has ended.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
    std::stop_token stop{};
    int stopSignal = SIGTERM;
    std::chrono::milliseconds killGrace{2000};
};

struct RunResult {
    int exitCode = -1;  // -1 when the child ended by a signal
    int signal = 0;     // the signal that ended it, else 0
    bool timedOut = false;
    bool cancelled = false;
    std::string out;
    std::string err;
    bool outTruncated = false;
    bool errTruncated = false;
    // Why RunOptions::inputSource failed, if it did.
    std::optional<Error> inputError{};

    // Exit status 0 and neither timed out nor cancelled.
    bool ok() const { return exitCode == 0 && !timedOut && !cancelled; }

    // Why the run was not ok: "timed out" (ErrorCode::timeout), "cancelled"
    // (ErrorCode::cancelled), "signal: killed" or "exit status 2" (ErrorCode::commandFailed).
    Error failure() const;
};

// The file a program name stands for: a name with a "/" as it is, else the first executable
// regular file of that name in a directory of the agent's PATH.
Result<std::string> lookPath(const std::string& program);

namespace detail {
class Child;
}

// A child that start() has started and wait() has not yet reaped.
class Process {
  public:
    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    // A child never waited for is killed with its process group and reaped.
    ~Process();

    // Serves the child's pipes until it has ended, as run() does, and reaps it. Call it once.
    RunResult wait();

    // The child's process id, which is also the id of its process group; -1 for the recording
    // runner's answer. Valid for the group's processes only until wait() has returned.
    pid_t pid() const;

  private:
    friend Result<Process> start(const std::vector<std::string>&, const RunOptions&);
    Process(std::unique_ptr<detail::Child> child, std::optional<RunResult> recorded);

    std::unique_ptr<detail::Child> child_;
    std::optional<RunResult> recorded_;  // the recording runner's answer in place of a child
};

// Starts argv as run() does and returns without waiting for it. `options` must stay valid until
// wait() has returned.
Result<Process> start(const std::vector<std::string>& argv, const RunOptions& options = {});

// Starts argv[0] (looked up on the agent's PATH) with argv as its arguments, never through a
// shell, in a process group of its own, and waits until it has ended. An error means it could not
// be started: `start "prog": <reason>`, with ErrorCode::notFound when the program is missing
// ("executable file not found in PATH").
//
// After the child ends, output still arriving from processes it left behind is read for a short
// while only, so a daemon that kept the pipe open cannot hold the caller.
Result<RunResult> run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace tamrel::exec
