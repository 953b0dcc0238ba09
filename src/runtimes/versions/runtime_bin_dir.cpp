/*
 * Builds the bin path of a Node.js major, matching the version against the pattern before it
 * enters the path, and returns it only if stat, which follows links, finds node there.
 */
#include "runtimes/versions/runtime_bin_dir.hpp"

#include <sys/stat.h>

#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

std::string resolveRuntimeBinDir(std::string_view runtime, std::string_view version) {
    std::string_view major = text::trimSpace(version);
    if (runtime != "nodejs" || !patterns::matches(patterns::nodeMajorPattern(), major)) return {};
    std::string dir = "/opt/tamrel/runtimes/node/" + std::string(major) + "/bin";
    struct stat st {};
    if (::stat((dir + "/node").c_str(), &st) != 0) return {};
    return dir;
}

}  // namespace tamrel::runtimes
