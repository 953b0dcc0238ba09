#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/exec/checked_run.hpp"

namespace tamrel::runtimes {

// The two packages of a distribution Python version: "python<version>" and its venv package.
std::vector<std::string> pythonPackages(const std::string& version);

// When the package steps end early: the route's deadline, or the panel hanging up.
struct PackageStop {
    std::chrono::steady_clock::time_point deadline;
    std::stop_token stop;
};

// "apt-get install -y -qq -o DPkg::Lock::Timeout=120 python<v> python<v>-venv", non-interactive.
exec::CheckedRun installPythonPackages(const std::string& version, const PackageStop& stop);

// The packages apt would remove beside the two of `version`, from a simulation ("apt-get -s").
// The host's own python3 and everything that needs it hang on one of these versions, so a removal
// that would take more must not run. nullopt when the simulation itself failed: `failed` then
// holds its run.
std::optional<std::vector<std::string>> extraRemovals(const std::string& version,
                                                      const PackageStop& stop,
                                                      exec::CheckedRun& failed);

// The package names of the "Remv" lines of apt-get's simulation output, without architecture.
std::vector<std::string> simulatedRemovals(std::string_view output);

// "apt-get remove -y -qq -o DPkg::Lock::Timeout=120 python<v> python<v>-venv", non-interactive.
exec::CheckedRun removePythonPackages(const std::string& version, const PackageStop& stop);

}  // namespace tamrel::runtimes
