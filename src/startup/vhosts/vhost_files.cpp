/*
 * Lists a directory's "*.conf" entries through a glob pattern.
 */
#include "startup/vhosts/vhost_files.hpp"

#include "core/fs/glob_paths.hpp"

namespace tamrel::startup {

std::vector<std::string> vhostFiles(const std::string& dir) {
    return fs::globPaths(dir + "/*.conf");
}

}  // namespace tamrel::startup
