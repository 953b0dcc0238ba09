#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::fs {

// The whole content of a file. Errors read "open <path>: <reason>" or "read <path>: <reason>";
// a missing file carries ErrorCode::notFound. Only for files no customer can replace or grow:
// a customer's file goes through readCustomerFile.
Result<std::string> readFile(const std::string& path);

// Reads what is left of an open descriptor up to its end.
Result<std::string> readAll(int fd, std::string_view pathForErrors);

// How much of a customer's file the agent reads whole, unless the caller knows a tighter bound.
inline constexpr size_t customerFileLimit = size_t{1} << 20;

// The one way root reads a file a customer can change (.htaccess, package.json, .htpasswd, …):
// `path` below `anchor` opened without following any link on the way or at its end, without
// blocking on a FIFO or device, and read only when it is a regular file of at most `maxBytes`
// (a sparse file of terabytes is refused by its size, a file that grows while it is read stops
// the read at the bound). Failures: a missing file carries ErrorCode::notFound; a link on the
// way, a path outside `anchor`, "read <path>: not a regular file" and "read <path>: larger than
// <maxBytes> bytes" carry ErrorCode::invalidInput.
Result<std::string> readCustomerFile(const std::string& anchor, const std::string& path,
                                     size_t maxBytes = customerFileLimit);

// The bounded, regular-file-only read of readCustomerFile, for a descriptor the caller opened
// confined already (with O_NONBLOCK, so opening never waited on a FIFO).
Result<std::string> readRegularFile(int fd, std::string_view pathForErrors,
                                    size_t maxBytes = customerFileLimit);

}  // namespace tamrel::fs
