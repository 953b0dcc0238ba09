/*
 * Runs restic under supervision, collecting its output and killing it when it stops making
 * progress. Output chunks become lines, ProgressRule judges each line, and a sign of progress
 * moves the deadline kept by a watchdog thread. That thread also samples the process group's CPU
 * use, so a long silent computation is not taken for a stall. Cancellation and stall both stop the
 * run through one stop source, and a shared atomic records which came first, which later selects
 * the error text.
 */
#include "backup/restic_watch.hpp"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "core/exec/run.hpp"
#include "core/fs/read_file.hpp"
#include "core/json/json.hpp"
#include "core/log/log.hpp"
#include "core/text/duration_text.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

using Clock = std::chrono::steady_clock;

// The longest output line read; a longer one ends the reading of restic's output.
constexpr size_t maxLine = size_t{8} << 20;

// Why a run was stopped; the first reason wins.
enum class StopReason { none, stalled, cancelled };

// Splits restic's standard output into lines as it arrives, keeps them, and tells the
// watchdog about each line that shows progress.
class OutputLines {
  public:
    // Complete lines are handled at once and the rest waits for the next chunk: "ab\ncd" delivers
    // "ab" and keeps "cd" pending.
    template <class OnProgress>
    void take(std::string_view chunk, OnProgress onProgress) {
        if (stopped_) return;
        pending_.append(chunk);
        size_t start = 0;
        for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
            line(std::string_view(pending_).substr(start, end - start), onProgress);
        }
        // Erased once after the loop, because the views passed to line() point into this buffer.
        pending_.erase(0, start);
        // Only the unfinished rest is measured. Once it passes 8 MiB it is dropped and later
        // chunks are ignored; the lines gathered before stay in the output.
        if (pending_.size() > maxLine) {
            stopped_ = true;
            pending_.clear();
        }
    }

    // The end of the output: a last line without a line feed still counts.
    template <class OnProgress>
    void finish(OnProgress onProgress) {
        if (!stopped_ && !pending_.empty()) line(pending_, onProgress);
        pending_.clear();
    }

    std::string& output() { return output_; }

  private:
    template <class OnProgress>
    void line(std::string_view text, OnProgress onProgress) {
        if (text.ends_with('\r')) text.remove_suffix(1);
        output_.append(text);
        output_ += '\n';
        if (rule_.progressed(text)) onProgress();
    }

    std::string pending_;
    std::string output_;
    bool stopped_ = false;
    ProgressRule rule_;
};

// Restarts the stall timer on every sign of progress and asks for the kill when it runs out.
class Watchdog {
  public:
    Watchdog(pid_t pgrp, const WatchTimes& times, std::stop_source killer,
             std::atomic<StopReason>& reason)
        : pgrp_(pgrp), times_(times), killer_(std::move(killer)), reason_(reason) {}

    void progress() {
        {
            // The flag is set under the mutex so that the change cannot fall between the watcher's
            // check of it and its going to sleep, which would lose the wake-up.
            std::lock_guard lock(mutex_);
            progressed_ = true;
        }
        wake_.notify_one();
    }

    void end() {
        {
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        wake_.notify_one();
    }

    // Runs on its own thread until end() is called or the run stalls. It sleeps until the nearer
    // of the stall deadline and the next CPU reading, and wakes early for progress or the end.
    void watch() {
        const std::int64_t threshold = cpuThreshold(times_.stallTick);
        auto deadline = Clock::now() + times_.stallTimeout;
        auto nextTick = Clock::now() + times_.stallTick;
        std::int64_t lastTicks = pgrpCPUTicks(pgrp_);
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait_until(lock, std::min(deadline, nextTick),
                             [&] { return ended_ || progressed_; });
            if (ended_) return;
            auto now = Clock::now();
            // Progress moves the deadline but not the next tick, so CPU readings keep their own
            // rhythm.
            if (progressed_) {
                progressed_ = false;
                deadline = now + times_.stallTimeout;
                continue;
            }
            // Tested before the CPU reading, so a tick due at the same moment cannot extend a
            // deadline that has passed.
            if (now >= deadline) {
                stall();
                return;
            }
            if (now >= nextTick) {
                nextTick = now + times_.stallTick;
                std::int64_t ticks = pgrpCPUTicks(pgrp_);
                // Use is compared tick by tick, not added up: with a 30 s tick the threshold is
                // 15, so a rise of 14 leaves the deadline alone. When a process of the group
                // exits, the sum can fall; that counts as no progress, and the next reading is
                // compared with the lower sum.
                if (ticks - lastTicks >= threshold) deadline = now + times_.stallTimeout;
                lastTicks = ticks;
            }
        }
    }

  private:
    void stall() {
        StopReason none = StopReason::none;
        // If a cancellation was recorded first, its callback requests the kill, and logging a
        // stall here would be wrong.
        if (!reason_.compare_exchange_strong(none, StopReason::stalled)) return;
        logWarn("restic killed: no progress within stall timeout — freeing repo/FTP lock",
                {{"timeout", text::goDuration(times_.stallTimeout)}});
        killer_.request_stop();
    }

    const pid_t pgrp_;
    const WatchTimes times_;
    // Copies of a stop_source share one state, so a request here reaches the token given to the
    // child's run options.
    std::stop_source killer_;
    // Refers to a local of runResticWatched, which must outlive the watcher thread.
    std::atomic<StopReason>& reason_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool progressed_ = false;
    bool ended_ = false;
};

// Reads one whole-number counter of a status line: absent or null is 0; any other non-integer
// makes the line unreadable.
bool readCounter(const Json& line, const char* key, std::int64_t& out) {
    auto it = line.find(key);
    out = 0;
    if (it == line.end() || it->is_null()) return true;
    if (!it->is_number_integer()) return false;
    out = it->get<std::int64_t>();
    return true;
}

std::int64_t decimalOrZero(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

// A 30 s tick is 3000 clock ticks, so the threshold is 15. A 1 s tick gives 0.5, cut to 0 and
// raised to 1; a threshold of 0 would let an idle process pass as working.
std::int64_t cpuThreshold(std::chrono::milliseconds tick) {
    // 100 clock ticks per second, 0.5 % of them.
    double seconds = std::chrono::duration<double>(tick).count();
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(100 * seconds * 0.005));
}

bool ProgressRule::progressed(std::string_view line) {
    Json parsed = Json::parse(line, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return true;
    auto type = parsed.find("message_type");
    if (type == parsed.end() || !type->is_string() || *type != "status") return true;
    std::int64_t totalBytes, totalFiles, filesDone, bytesDone;
    if (!readCounter(parsed, "total_bytes", totalBytes) ||
        !readCounter(parsed, "total_files", totalFiles) ||
        !readCounter(parsed, "files_done", filesDone) ||
        !readCounter(parsed, "bytes_done", bytesDone)) {
        return true;
    }
    // Compared before the maxima are updated, or nothing could ever rise. If bytes_done reads 500,
    // 300, 450, only the first is progress, since the others stay below the peak.
    bool rose = totalBytes > totalBytes_ || totalFiles > totalFiles_ || filesDone > filesDone_ ||
                bytesDone > bytesDone_;
    totalBytes_ = std::max(totalBytes_, totalBytes);
    totalFiles_ = std::max(totalFiles_, totalFiles);
    filesDone_ = std::max(filesDone_, filesDone);
    bytesDone_ = std::max(bytesDone_, bytesDone);
    return rose;
}

std::int64_t pgrpCPUTicks(pid_t pgrp, const std::string& procRoot) {
    DIR* dir = ::opendir(procRoot.c_str());
    if (dir == nullptr) return 0;
    std::int64_t total = 0;
    while (const dirent* entry = ::readdir(dir)) {
        // In /proc the entries named by a number are the processes.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        auto stat = fs::readFile(fmt::format("{}/{}/stat", procRoot, entry->d_name));
        // A process may exit between the listing and this read, so a missing file is normal.
        if (!stat) continue;
        // The command name in parentheses may hold blanks and parentheses itself.
        size_t close = stat->rfind(')');
        if (close == std::string::npos) continue;
        auto fields = text::splitFields(std::string_view(*stat).substr(close + 1), " \t\n");
        // Counting starts after the command name, with the state at index 0. The process group is
        // then at index 2, user time at 11 and system time at 12, so 13 fields are needed.
        if (fields.size() < 13) continue;
        if (decimalOrZero(fields[2]) != pgrp) continue;
        total += decimalOrZero(fields[11]) + decimalOrZero(fields[12]);
    }
    ::closedir(dir);
    return total;
}

WatchedRun runResticWatched(std::stop_token stop, const ResticEnv& env,
                            const std::vector<std::string>& args, const WatchTimes& times) {
    std::vector<std::string> argv{"restic"};
    argv.insert(argv.end(), args.begin(), args.end());

    std::stop_source killer;
    std::atomic<StopReason> reason{StopReason::none};
    // If stop was already requested, the callback runs right here, before restic is started. It is
    // declared after killer and reason, so it is destroyed before the two objects it uses.
    std::stop_callback onStop(stop, [&] {
        StopReason none = StopReason::none;
        reason.compare_exchange_strong(none, StopReason::cancelled);
        killer.request_stop();
    });

    OutputLines lines;
    // The watchdog needs the child's pid and so is filled in only after the start; while it is
    // empty, onProgress does nothing.
    std::optional<Watchdog> watchdog;
    auto onProgress = [&] {
        if (watchdog) watchdog->progress();
    };
    exec::RunOptions options{
        .env = env,
        .outputSink =
            [&](std::string_view chunk) {
                lines.take(chunk, onProgress);
                return true;
            },
        .capture = exec::Capture::separate,
        .stop = killer.get_token(),
        .killGrace = times.killGrace,
    };
    auto process = exec::start(argv, options);
    if (!process) return {.output = {}, .error = process.error()};

    std::jthread watcher;
    if (process->pid() > 0) {
        watchdog.emplace(process->pid(), times, killer, reason);
        watcher = std::jthread([&] { watchdog->watch(); });
    }
    exec::RunResult result = process->wait();
    if (watchdog) {
        // The watcher must be told to end before the join, which would otherwise block until the
        // stall timeout.
        watchdog->end();
        watcher.join();
    }
    // The recording runner answers with captured output in place of a child.
    if (!result.out.empty()) lines.take(result.out, onProgress);
    lines.finish(onProgress);

    // The lines are handed over even when the run failed, so the caller gets them beside the
    // error.
    WatchedRun run{.output = std::move(lines.output()), .error = std::nullopt};
    if (result.cancelled) {
        // The run result only says that it was stopped; the recorded reason tells a stall from a
        // request by the caller.
        if (reason.load() == StopReason::stalled) {
            run.error = Error(fmt::format("restic stalled (no progress for {}) — killed to free "
                                          "the repo/FTP lock",
                                          text::goDuration(times.stallTimeout)),
                              ErrorCode::timeout);
        } else {
            run.error = Error("cancelled", ErrorCode::cancelled);
        }
    } else if (!result.ok()) {
        Error failure = result.failure();
        std::string text = fmt::format("{}: {}", failure.text(), text::trimSpace(result.err));
        run.error = Error::wrapping(std::move(text), std::move(failure));
    }
    return run;
}

}  // namespace tamrel::backup
