#pragma once

#include <string>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::fs {

// The last `count` lines of a file in file order, without their line ends ("\r\n" counts as one).
// A line longer than 256 KiB fails the whole call with "scan <path>: line too long"; an open
// failure is returned as it stands; a count below 1 is refused.
Result<std::vector<std::string>> tailFile(const std::string& path, int count);

}  // namespace tamrel::fs
