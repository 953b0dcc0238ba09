/*
 * Creates a directory and its parents, turning a filesystem error into a failed Result; a
 * directory that already exists is a success.
 */
#include "ftp/master/make_directories.hpp"

#include <filesystem>

#include <fmt/format.h>

namespace tamrel::ftp {

Result<void> makeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return failf("mkdir {}: {}", path, ec.message());
    return {};
}

}  // namespace tamrel::ftp
