#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::roles {

// The branches in the output of "apt-cache search ^php[0-9]\.[0-9]-fpm$": of each line's first
// word, "php" and "-fpm" taken off, those of the branch form, in version order.
std::vector<std::string> phpBranchesFromSearch(std::string_view searchOutput);

// The module names in the output of "php -m": its lines trimmed, without empty lines and the
// "[…]" section headers.
std::vector<std::string> phpModulesFromListing(std::string_view listing);

// The branches the package index offers; none when apt-cache fails.
std::vector<std::string> availablePHPVersions();

// The modules the branch `version` (already checked) loads; none when its php cannot run.
std::vector<std::string> phpModules(const std::string& version);

// Stops the branch's FPM service and removes its packages. Failure: apt-get's combined output.
Result<void> removePHPVersion(const std::string& version);

}  // namespace tamrel::roles
