#pragma once

#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// Writes all of `content` to `fd`, going on after short writes and interruptions; a failure reads
// "write <path>: <reason>".
Result<void> writeAll(int fd, std::string_view content, std::string_view pathForErrors);

}  // namespace tamrel::fs
