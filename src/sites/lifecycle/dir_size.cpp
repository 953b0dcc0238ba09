/*
 * Sums entry sizes into one total shared with the walk's callback; a walk that fails still returns
 * what was counted.
 */
#include "sites/lifecycle/dir_size.hpp"

#include <sys/stat.h>

#include "core/fs/tree_walk.hpp"

namespace tamrel::sites {

std::int64_t dirSize(const std::string& path) {
    std::int64_t total = 0;
    (void)fs::walkTree(path, [&total](const fs::WalkEntry& entry) {
        if (!S_ISDIR(entry.st.st_mode)) total += entry.st.st_size;
        return fs::WalkOn::descend;
    });
    return total;
}

}  // namespace tamrel::sites
