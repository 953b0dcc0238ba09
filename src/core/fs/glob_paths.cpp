/*
 * Expands a shell pattern through glob(3) and copies the matches into strings of its own before
 * globfree releases the array.
 */
#include "core/fs/glob_paths.hpp"

#include <glob.h>

namespace tamrel::fs {

std::vector<std::string> globPaths(const std::string& pattern) {
    glob_t matches{};
    std::vector<std::string> paths;
    if (::glob(pattern.c_str(), 0, nullptr, &matches) == 0) {
        paths.assign(matches.gl_pathv, matches.gl_pathv + matches.gl_pathc);
    }
    ::globfree(&matches);
    return paths;
}

}  // namespace tamrel::fs
