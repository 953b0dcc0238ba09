#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/php/php_paths.hpp"

namespace tamrel::sites {

// The major and minor numbers of a PHP branch "X.Y"; a part that is not a number reads as 0, a
// missing minor as 0.
std::pair<int, int> splitPHPVer(std::string_view version);

// True when branch `a` is lower than branch `b`, numerically: 8.9 is lower than 8.10.
bool phpVersionLess(std::string_view a, std::string_view b);

// The branch to use for a request of `version`: itself when its pool directory
// "<configRoot>/<version>/fpm/pool.d" exists, else the highest branch with such a directory, else
// `version` unchanged.
std::string resolveInstalledPHPVersion(const std::string& version,
                                       const std::string& configRoot = php::configRoot());

}  // namespace tamrel::sites
