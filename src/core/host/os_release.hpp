#pragma once

#include <string>
#include <string_view>

#include "core/host/host_paths.hpp"

namespace tamrel::host {

// The identity of the operating system: ID and VERSION_ID of /etc/os-release ("debian", "12"),
// each empty when absent.
struct OSRelease {
    std::string id;
    std::string versionId;
};

// Reads the two keys from the text of /etc/os-release: each line trimmed and cut at its first
// "=" (lines without one skipped), every leading and trailing double quote taken off the value,
// the keys matched with their letter case, a later line winning.
OSRelease osReleaseFrom(std::string_view text);

// The identity of this host; both empty when /etc/os-release cannot be read.
OSRelease readOSRelease();

}  // namespace tamrel::host
