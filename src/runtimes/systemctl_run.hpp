#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel {

// One systemctl call whose output a caller reports or reads, apart from why it failed.
struct SystemctlResult {
    std::string output;          // standard output and error together, trimmed
    std::optional<Error> error;  // unset when systemctl exited 0

    bool ok() const { return !error; }
};

SystemctlResult runSystemctl(const std::vector<std::string>& args);

// True when "systemctl is-active <unit>" prints exactly "active".
bool unitIsActive(const std::string& unit);

}  // namespace tamrel
