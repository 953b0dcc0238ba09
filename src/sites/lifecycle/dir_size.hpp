#pragma once

#include <cstdint>
#include <string>

namespace tamrel::sites {

// The bytes below `path`: the sizes of every entry that is not a directory (regular files, and
// symbolic links with the length of their target text), each examined as itself, so no link is
// followed and a link swapped in during the walk leads nowhere. A file with several names counts
// once per name. Core's guarded walk (fs::walkTree) counts it: what is mounted in the tree (a
// customer's FUSE view, say) and what lies deeper than its bound are left out, and entries or
// directories that cannot be read are skipped; a missing or unreadable root gives 0.
std::int64_t dirSize(const std::string& path);

}  // namespace tamrel::sites
