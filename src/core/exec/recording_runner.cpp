/*
 * Keeps a process-wide pointer to one live recorder, which notes commands and picks their prepared
 * answers. Construction publishes the pointer and destruction clears it, so the recorder must
 * outlive every thread still using it. One mutex guards the answers and the history.
 */
#include "core/exec/recording_runner.hpp"

#include <algorithm>
#include <atomic>
#include <cassert>

namespace tamrel::exec {

namespace {

std::atomic<RecordingRunner*> active{nullptr};

}  // namespace

RecordingRunner* activeRecordingRunner() {
    return active.load(std::memory_order_acquire);
}

RecordingRunner::RecordingRunner() {
    // The exchange stands outside the assert so that it still happens when asserts are compiled
    // out.
    [[maybe_unused]] RecordingRunner* previous = active.exchange(this);
    assert(previous == nullptr);
}

RecordingRunner::~RecordingRunner() {
    active.store(nullptr, std::memory_order_release);
}

void RecordingRunner::answer(std::vector<std::string> prefix, Result<RunResult> answer) {
    std::lock_guard lock(mutex_);
    answers_.emplace_back(std::move(prefix), std::move(answer));
}

void RecordingRunner::answerContaining(std::vector<std::string> run, Result<RunResult> answer) {
    std::lock_guard lock(mutex_);
    containedAnswers_.emplace_back(std::move(run), std::move(answer));
}

std::vector<std::vector<std::string>> RecordingRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> RecordingRunner::inputs() const {
    std::lock_guard lock(mutex_);
    return inputs_;
}

Result<RunResult> RecordingRunner::record(const std::vector<std::string>& argv, std::string input) {
    std::lock_guard lock(mutex_);
    // Both lists grow under the same lock, so one index finds a command and its input.
    calls_.push_back(argv);
    inputs_.push_back(std::move(input));
    for (auto it = containedAnswers_.rbegin(); it != containedAnswers_.rend(); ++it) {
        // An empty run never matches, because its search result is empty.
        if (!std::ranges::search(argv, it->first).empty()) return it->second;
    }
    const Result<RunResult>* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [prefix, answer] : answers_) {
        bool matches =
            prefix.size() <= argv.size() && std::equal(prefix.begin(), prefix.end(), argv.begin());
        // ">=" lets a later answer win a tie: for "git pull", {"git", "pull"} beats {"git"}, and a
        // second {"git", "pull"} beats the first.
        if (matches && (best == nullptr || prefix.size() >= bestLength)) {
            best = &answer;
            bestLength = prefix.size();
        }
    }
    if (best == nullptr) return RunResult{.exitCode = 0};
    return *best;
}

}  // namespace tamrel::exec
