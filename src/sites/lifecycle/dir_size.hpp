#pragma once

#include <cstdint>
#include <string>

namespace tamrel::sites {

// The bytes below `path`: the sizes of every entry that is not a directory (regular files, and
// symbolic links with the length of their target text), each examined as itself, so no link is
// followed and a link swapped in during the walk leads nowhere. A file with several names counts
// once per name. Entries that cannot be examined are skipped, and so is a directory that cannot
// be read, the root included: a missing or unreadable root gives 0. One pass over the tree.
std::int64_t dirSize(const std::string& path);

}  // namespace tamrel::sites
