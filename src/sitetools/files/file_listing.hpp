#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/json.hpp"

namespace tamrel::sitetools {

// The nine permission bits in the ten-character form of directory listings, always with "-" in
// front: 0755 gives "-rwxr-xr-x".
std::string permissionsText(mode_t mode);

// True when `head` (the first bytes of a file, at most 512) is valid UTF-8 without a zero byte.
// A multi-byte character cut off at the end is not text; empty bytes are.
bool looksLikeText(std::string_view head);

// The entries of the directory open at `dirFd` (the handle stays the caller's), each described
// as itself, links not followed: "name", "path" (`relative` joined with the name; the bare name
// in the home), "type", "size", "permissions", "mode", "modified_at", "is_text". Directories come
// first, then everything else, each group by name in byte order. "is_text" looks at the first
// 512 bytes of regular files under 1 MiB only; FIFOs, sockets and devices are never opened.
// Entries that vanish while the listing runs are left out. Fails only when the directory cannot
// be read.
Result<Json> listDirectory(int dirFd, const std::string& relative,
                           const std::string& pathForErrors);

}  // namespace tamrel::sitetools
