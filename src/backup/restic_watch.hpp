#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "backup/restic_env.hpp"
#include "core/error/error.hpp"

namespace tamrel::backup {

// The watchdog's times.
struct WatchTimes {
    // A run that shows no progress for this long is killed.
    std::chrono::milliseconds stallTimeout = std::chrono::minutes(20);
    // How often the CPU use of restic's process group is read.
    std::chrono::milliseconds stallTick = std::chrono::seconds(30);
    // Between SIGTERM and SIGKILL to the group.
    std::chrono::milliseconds killGrace = std::chrono::seconds(10);
};

// What a supervised run gives back: every line restic wrote to standard output, each followed by
// a line feed, and why it failed, if it did.
struct WatchedRun {
    std::string output;
    std::optional<Error> error;
};

// Runs restic with `args` and `env` as its whole environment under a stall watchdog: when
// neither its output nor its CPU use shows progress for the stall time-out, or when `stop` is
// requested, its whole process group is terminated (and killed once restic has ended or the
// grace has passed). Returns only after restic was reaped. Errors: the start error as it is,
// "<exit error>: <standard error>", "restic stalled (no progress for 20m0s) — killed to free the
// repo/FTP lock", or "cancelled".
WatchedRun runResticWatched(std::stop_token stop, const ResticEnv& env,
                            const std::vector<std::string>& args, const WatchTimes& times = {});

// Clock ticks of CPU use per stall tick that count as progress: 0.5 % of one processor, at least
// one tick.
std::int64_t cpuThreshold(std::chrono::milliseconds tick);

// Decides which lines of restic's output show progress. Every line that is not a JSON status
// line does; a status line does when one of its counters rises above the highest value it had
// so far in the run.
class ProgressRule {
  public:
    bool progressed(std::string_view line);

  private:
    std::int64_t totalBytes_ = 0;
    std::int64_t totalFiles_ = 0;
    std::int64_t filesDone_ = 0;
    std::int64_t bytesDone_ = 0;
};

// The user and system CPU time, in clock ticks, of every process in the process group `pgrp`,
// read from the stat files under `procRoot`; 0 when the directory cannot be listed.
std::int64_t pgrpCPUTicks(pid_t pgrp, const std::string& procRoot = "/proc");

}  // namespace tamrel::backup
