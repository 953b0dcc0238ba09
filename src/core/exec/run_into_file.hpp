#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/checked_run.hpp"

namespace tamrel::exec {

// Runs `argv` with its standard output written into the open file `out` (named `path` in
// errors) as it comes, its standard error collected; `env` as RunOptions takes it.
// `writeError` is set, and the run stopped, when writing the file fails.
CheckedRun runIntoFile(std::vector<std::string> argv, int out, const std::string& path,
                       std::stop_token stop, std::optional<Error>& writeError,
                       std::optional<std::vector<std::string>> env = std::nullopt);

}  // namespace tamrel::exec
