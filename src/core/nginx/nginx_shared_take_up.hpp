#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/txn/service_change.hpp"

namespace tamrel::nginx {

// One change's part in a take-up shared with other changes waiting at the same time.
struct TakeUpShare {
    // The files the change wrote, by the paths nginx names in its messages.
    std::vector<std::string> files;
    // Puts those files back as they were before the change.
    std::function<void()> putBack;
};

// The files a change may write: those it captures as files, and the entries of the directories
// it captures whole.
struct ChangeReach {
    const std::vector<std::string>& files;
    const std::vector<std::string>& snapshot;
};

// Whether a change lined up for a shared take-up and not judged yet wrote a file within
// `reach`; asked under the web server's lock, under which changes line up. A change of such a
// file made before that take-up would be undone by the lined-up change's put-back when the
// take-up refuses it.
bool linedUpWithin(const ChangeReach& reach);

// Waits, without the web server's lock, until no lined-up change that is not judged yet wrote a
// file within `reach`.
void waitForLinedUpWithin(const ChangeReach& reach);

struct TakeUpQueue;

// The course of Reload::shared (nginx_change.hpp) once a change wrote its files. Made under the
// web server's lock right after the write, it lines the change up for the next take-up, so that
// every file a shared change wrote belongs to a change of a batch or of the queue when nginx
// tests it; until its verdict, its files are held (linedUpWithin). verdict(), called once the lock
// is released, waits for a take-up to judge the change or leads one: under the web server's lock,
// the batch is every change lined up by then, judged by one nginx test and one run of
// `reloadCommand`.
//
// When the combined test fails and names a file of one change (of the batch, or one lined up
// for the next take-up), that change alone is refused (step check, with nginx's words), its files
// are put back, and the others are tested again without it. A failure that names no lined-up
// change's file refuses every change of the batch; a failed reload refuses every change of the
// batch too. After a refusal of step check the change's files are back; after a refused reload
// they stay.
class SharedTakeUp {
  public:
    SharedTakeUp(const TakeUpShare& share, const std::string& reloadCommand);
    SharedTakeUp(const SharedTakeUp&) = delete;
    SharedTakeUp& operator=(const SharedTakeUp&) = delete;

    std::expected<ChangeMade, ServiceRefusal> verdict();

    const TakeUpShare& share;
    std::optional<std::expected<ChangeMade, ServiceRefusal>> result;  // under the queue's mutex

  private:
    TakeUpQueue& queue_;
    std::string reloadCommand_;
};

}  // namespace tamrel::nginx
