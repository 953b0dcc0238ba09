/*
 * Builds the shared error text from an errno value; every value but ENOENT carries
 * ErrorCode::none.
 */
#include "core/fs/sys_error.hpp"

#include <cerrno>
#include <cstring>

namespace tamrel::fs {

Error sysError(std::string_view op, std::string_view path, int err) {
    return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)),
                 err == ENOENT ? ErrorCode::notFound : ErrorCode::none);
}

}  // namespace tamrel::fs
