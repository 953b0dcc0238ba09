#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel {

// One run of a program whose output a caller logs or reports apart from why it failed.
struct CapturedRun {
    std::string output;          // standard output and error together, trimmed
    std::optional<Error> error;  // unset when the program exited 0

    bool ok() const { return !error; }
};

// Runs argv (no shell) with its output and error captured together.
CapturedRun runCaptured(const std::vector<std::string>& argv);

}  // namespace tamrel
