#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::host {

// The last `count` lines of the file open on `fd`, in file order, read from where the descriptor
// stands to the end; only `count` lines are held at any time. A line longer than 256 KiB fails the
// whole call with "scan <path>: line too long", a read error with "scan <path>: <cause>"; `path`
// only names the file in those texts. A count below 1 is refused.
Result<std::vector<std::string>> tailDescriptor(int fd, std::string_view path, int count);

}  // namespace tamrel::host
