#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/run.hpp"

namespace tamrel::exec {

// Stands in for every program the agent would start while it exists, in any thread: exec::run
// records each argument vector and answers it from a table instead of starting anything, so a
// unit test can assert the exact commands a step runs. At most one exists at a time.
class RecordingRunner {
  public:
    RecordingRunner();
    ~RecordingRunner();
    RecordingRunner(const RecordingRunner&) = delete;
    RecordingRunner& operator=(const RecordingRunner&) = delete;

    // Commands whose argument vector begins with `prefix` get `answer` (a later answer for an
    // equal or longer prefix wins); a command without an answer exits 0 without output.
    void answer(std::vector<std::string> prefix, Result<RunResult> answer);

    // Commands that hold `run` as consecutive arguments anywhere get `answer`: a command run as a
    // customer starts with a wrapper whose scope name differs on each run, so its own arguments
    // cannot be a prefix. Such an answer wins over every prefix answer; a later one over an
    // earlier one.
    void answerContaining(std::vector<std::string> run, Result<RunResult> answer);

    // The argument vectors of the commands so far, in order.
    std::vector<std::vector<std::string>> calls() const;

    // What each of those commands was given on standard input (empty when nothing), in order.
    std::vector<std::string> inputs() const;

    // What exec::run does in place of starting `argv` with `input` on standard input.
    Result<RunResult> record(const std::vector<std::string>& argv, std::string input = {});

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<std::string>> calls_;
    std::vector<std::string> inputs_;
    std::vector<std::pair<std::vector<std::string>, Result<RunResult>>> answers_;
    std::vector<std::pair<std::vector<std::string>, Result<RunResult>>> containedAnswers_;
};

// The recording runner in place, or nullptr.
RecordingRunner* activeRecordingRunner();

}  // namespace tamrel::exec
