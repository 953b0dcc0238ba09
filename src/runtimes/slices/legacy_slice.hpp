#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/systemd/systemd_paths.hpp"

namespace tamrel::runtimes {

// The unit of a customer's slice in the older naming: "customer-<user>.slice".
std::string legacySliceName(std::string_view user);

// Removes the unit file of the user's older-named slice from `unitDir` (a file that is not there
// counts as removed) and then reloads systemd, whose outcome is ignored; the unit is not
// stopped. A removal that fails is logged and fails with the system's reason. `user` must be a
// checked name.
Result<void> removeLegacySlice(std::string_view user,
                               const std::string& unitDir = systemd::unitDir());

// The older-named slice's CPU use, memory and task count: the trimmed key=value lines of
// "systemctl show". Failure: the run's error (systemd knows no such unit, or does not answer).
Result<std::string> legacySliceStatus(std::string_view user, std::stop_token stop = {});

}  // namespace tamrel::runtimes
