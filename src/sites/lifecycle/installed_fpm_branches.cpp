/*
 * Lists the PHP branches that have both a configuration directory and an FPM program, filtering
 * the directory's entries one by one and sorting the rest.
 */
#include "sites/lifecycle/installed_fpm_branches.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/fs/file_exists.hpp"
#include "core/patterns/patterns.hpp"

namespace tamrel::sites {

std::vector<std::string> installedFPMBranches(const std::string& configRoot,
                                              const std::string& programDir) {
    std::vector<std::string> branches;
    std::error_code ec;
    // With `ec`, a root that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(configRoot, ec)) {
        std::string name = entry.path().filename().string();
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (!patterns::matches(patterns::phpVersionPattern(), name)) continue;
        if (!fs::fileExists(programDir + "/php-fpm" + name)) continue;
        branches.push_back(std::move(name));
    }
    // The iterator's order is unspecified; as text, 8.10 sorts before 8.9.
    std::ranges::sort(branches);
    return branches;
}

}  // namespace tamrel::sites
