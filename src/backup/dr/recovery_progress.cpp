/*
 * Keeps the state and log lines of the current or latest restore in memory, where the restore
 * writes them and status requests read them. One mutex guards both, so an answer shows a state and
 * a log that belong together. A run opens with begin(), moves on through setStep() and log(), and
 * closes with fail() or done(), after which begin() accepts the next.
 */
#include "backup/dr/recovery_progress.hpp"

#include <time.h>

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/log/log.hpp"

namespace tamrel::backup::dr {

namespace {

constexpr size_t shownLogLines = 50;

std::string utcNow() {
    // Rounded down to whole seconds, because fmt would otherwise print fractions for %S.
    auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
    return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

std::string localClock() {
    time_t now = ::time(nullptr);
    struct tm local {};
    ::localtime_r(&now, &local);
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

}  // namespace

Json recoveryStateJson(const RecoveryState& s) {
    return {{"phase", s.Phase},
            {"started_at", s.StartedAt},
            {"finished_at", s.FinishedAt},
            {"snapshot_id", s.SnapshotID},
            {"step_current", s.StepCurrent},
            {"step_index", s.StepIndex},
            {"step_total", s.StepTotal},
            {"error_message", s.ErrorMessage}};
}

// Test and change happen under one lock, so of two simultaneous requests only one gets true.
// Assigning a fresh state also clears the previous run's error and finish time.
bool RecoveryProgress::begin(int total, const std::string& snapshotID) {
    std::lock_guard lock(mu_);
    if (state_.Phase == "running") return false;
    state_ = RecoveryState{
        .Phase = "running", .StartedAt = utcNow(), .SnapshotID = snapshotID, .StepTotal = total};
    lines_.clear();
    return true;
}

void RecoveryProgress::log(std::string_view text) {
    logInfo(fmt::format("recovery: {}", text));
    std::lock_guard lock(mu_);
    appendLocked(text);
}

// The caller must already hold mu_.
void RecoveryProgress::appendLocked(std::string_view text) {
    lines_.push_back(fmt::format("{} {}", localClock(), text));
}

void RecoveryProgress::setStep(int number, std::string_view name) {
    int total = 0;
    {
        std::lock_guard lock(mu_);
        state_.StepIndex = number;
        state_.StepCurrent = std::string(name);
        total = state_.StepTotal;
    }
    log(fmt::format("step {}/{}: {}", number, total, name));
}

// The last line is appended together with the end of the run, so whoever sees the run ended
// sees its last line too.
void RecoveryProgress::fail(const Error& err) {
    std::string text = fmt::format("ERROR: {}", err.text());
    logInfo("recovery: " + text);
    std::lock_guard lock(mu_);
    state_.Phase = "failed";
    state_.FinishedAt = utcNow();
    state_.ErrorMessage = err.text();
    appendLocked(text);
}

void RecoveryProgress::done() {
    constexpr std::string_view text = "recovery completed successfully";
    logInfo(fmt::format("recovery: {}", text));
    std::lock_guard lock(mu_);
    state_.Phase = "done";
    state_.FinishedAt = utcNow();
    // Sets the index to the total, so a finished run reads as complete, such as 10 of 10.
    state_.StepIndex = state_.StepTotal;
    state_.StepCurrent = "done";
    appendLocked(text);
}

Json RecoveryProgress::answer() const {
    std::lock_guard lock(mu_);
    // Stays null, not an empty array, while there are no lines.
    Json log = nullptr;
    if (!lines_.empty()) {
        log = Json::array();
        size_t first = lines_.size() > shownLogLines ? lines_.size() - shownLogLines : 0;
        for (size_t i = first; i < lines_.size(); ++i) log.push_back(lines_[i]);
    }
    return {{"state", recoveryStateJson(state_)}, {"log", std::move(log)}};
}

}  // namespace tamrel::backup::dr
