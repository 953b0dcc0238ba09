/*
 * Finds the directory of an installed Node.js major version's binaries, and gives an empty string
 * for another runtime, a version the pattern refuses or a missing `node` file.
 */
#include "runtimes/runtime_bin_dir.hpp"

#include <sys/stat.h>

#include "core/host/trim_space.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel {

std::string resolveRuntimeBinDir(std::string_view runtime, std::string_view version) {
    std::string_view major = trimSpace(version);
    // The trimmed version is matched before it becomes part of a path.
    if (runtime != "nodejs" || !patterns::matches(patterns::nodeMajorPattern(), major)) return {};
    std::string dir = "/opt/tamrel/runtimes/node/" + std::string(major) + "/bin";
    struct stat st {};
    if (::stat((dir + "/node").c_str(), &st) != 0) return {};
    return dir;
}

}  // namespace tamrel
