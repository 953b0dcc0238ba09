#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::backup::dr {

// The progress of the current or the last restore.
struct RecoveryState {
    // "idle", "running", "failed" or "done".
    std::string Phase = "idle";
    // UTC, RFC 3339 with whole seconds and "Z".
    std::string StartedAt;
    std::string FinishedAt;
    // The request's snapshot_id as given.
    std::string SnapshotID;
    std::string StepCurrent;
    int StepIndex = 0;
    int StepTotal = 0;
    std::string ErrorMessage;
};

Json recoveryStateJson(const RecoveryState& state);

// The one restore of the agent at a time: its state and its log lines, each change under the
// lock, none held across a child process. Kept in memory only.
class RecoveryProgress {
  public:
    // Takes the run when none is going: the state starts anew in phase "running" with `total`
    // steps and the log is emptied. False while a run is going.
    bool begin(int total, const std::string& snapshotID);

    // Writes `text` to the process log ("recovery: <text>") and appends "<HH:MM:SS> <text>" (the
    // host's local time) to the recovery log.
    void log(std::string_view text);
    // Records the step, then logs "step <n>/<total>: <name>".
    void setStep(int number, std::string_view name);
    // Ends the run as failed with the error's text; logs "ERROR: <text>".
    void fail(const Error& err);
    // Ends the run as completed; logs "recovery completed successfully".
    void done();

    // {"state": …, "log": the last 50 lines, or null when there is none}.
    Json answer() const;

  private:
    void appendLocked(std::string_view text);

    mutable std::mutex mu_;
    RecoveryState state_;
    std::vector<std::string> lines_;
};

}  // namespace tamrel::backup::dr
