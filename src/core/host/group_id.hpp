#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tamrel::host {

// The id of the group `name` from the group database (reentrant lookup), or nothing when the
// group is unknown or the lookup fails.
std::optional<gid_t> groupId(const std::string& name);

}  // namespace tamrel::host
