#pragma once

#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// The error of a failed system call on a path: "<op> <path>: <reason>", such as
// "open /etc/x: No such file or directory". A missing file carries ErrorCode::notFound so callers
// can tell it from other failures.
Error sysError(std::string_view op, std::string_view path, int err);

}  // namespace tamrel::fs
