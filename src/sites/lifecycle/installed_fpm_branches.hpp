#pragma once

#include <string>
#include <vector>

#include "core/php/php_paths.hpp"

namespace tamrel::sites {

// The directories of `configRoot` named like a branch (not links) whose "php-fpm<branch>" program
// is installed in `programDir`, in byte order of their names. A branch with its directory but
// without the program has no FPM to give a site.
std::vector<std::string> installedFPMBranches(const std::string& configRoot = php::configRoot(),
                                              const std::string& programDir = "/usr/sbin");

}  // namespace tamrel::sites
