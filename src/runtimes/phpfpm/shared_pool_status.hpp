#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::runtimes {

// A PHP branch's shared master and the pool files of its directory.
struct SharedPoolStatus {
    bool running = false;
    // listPools' answer: nullopt for a directory without pool files.
    std::optional<std::vector<std::string>> pools;
};

// Lists the pool files of `poolDir` (the branch's shared pool directory) and asks whether the
// branch's master runs. A directory that cannot be read (not a missing one) is logged and fails
// with listPools' error, before systemd is asked.
Result<SharedPoolStatus> sharedPoolStatus(const std::string& version, const std::string& poolDir);

}  // namespace tamrel::runtimes
