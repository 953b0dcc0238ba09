#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "core/txn/service_change.hpp"

namespace tamrel {

// One change's part in a take-up shared with other changes waiting at the same time.
struct NginxTakeUpShare {
    // The files the change wrote, by the paths nginx names in its messages.
    std::vector<std::string> files;
    // Puts those files back as they were before the change.
    std::function<void()> putBack;
};

// Takes up nginx files written before the call as takeUpNginxFiles does (nginx's test, then the
// configured reload command), but shares the test and the reload with every other change that
// waits for one: while a take-up runs, the changes that arrive queue, and the next one takes
// them all up with a single test and reload, all of which started after their files were
// written. The web server changes' lock is held around the test and the reload only.
//
// Each change still gets its own verdict. When the combined test fails and names a file of one
// change (of the batch, or one already waiting for the next take-up), that change alone is
// refused (step check, with nginx's words), its files are put back, and the others are tested
// again without it. A failure that names no waiting change's file refuses every change of the
// batch; a failed reload refuses every change of the batch too. Whenever the
// refusal is of step check, the change's files are already back when the call returns; after a
// refused reload they stay for the caller's own rollback, as takeUpNginxFiles leaves them.
std::expected<ChangeMade, ServiceRefusal> takeUpNginxFilesShared(const NginxTakeUpShare& share,
                                                                 const std::string& reloadCommand);

// How many changes wait for the next take-up with `reloadCommand`, for a caller that lines
// changes up.
std::size_t nginxTakeUpsWaiting(const std::string& reloadCommand);

}  // namespace tamrel
