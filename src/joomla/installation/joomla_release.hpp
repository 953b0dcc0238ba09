#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::joomla {

// The version installed when the latest-version lookup gives none.
inline constexpr std::string_view joomlaFallbackVersion = "5.4.4";

// The version of the latest-version answer (a JSON object whose "branches" list holds objects
// with "branch" and "version"): that of the first entry whose branch begins with "Joomla! 5" and
// whose version is not empty, when it is three dot-separated numbers; joomlaFallbackVersion for
// anything else.
std::string joomla5VersionOf(std::string_view answer);

// joomla5VersionOf the answer of <latestOrigin>/api/v1/latest/cms; joomlaFallbackVersion when it
// cannot be fetched or its status is not 200.
std::string latestJoomla5Version(const std::string& latestOrigin);

// The full package of `version` at the release origin.
std::string joomlaPackageUrl(std::string_view releaseOrigin, std::string_view version);

}  // namespace tamrel::joomla
