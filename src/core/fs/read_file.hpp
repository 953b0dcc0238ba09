#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// The whole content of a file. Errors read "open <path>: <reason>" or "read <path>: <reason>";
// a missing file carries ErrorCode::notFound.
Result<std::string> readFile(const std::string& path);

// Reads what is left of an open descriptor up to its end.
Result<std::string> readAll(int fd, std::string_view pathForErrors);

}  // namespace tamrel::fs
