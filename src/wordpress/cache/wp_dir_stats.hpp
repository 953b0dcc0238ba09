#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tamrel::wordpress {

struct DirFileStats {
    std::int64_t files = 0;
    std::int64_t bytes = 0;
};

// The number and total size of the entries that are not directories in the tree `relative`
// below the directory held by `baseFd`, each examined as itself: the start is opened without
// following a link on the way, no link below it is followed, and nothing where another file
// system is mounted is entered (so a customer's stalled file server cannot hold the walk up).
// Entries that cannot be examined, directories that cannot be read and directories deeper than
// the walk goes are skipped; a missing start gives 0 and 0. Only directory entries and file
// information are read, never contents.
DirFileStats dirFileStats(int baseFd, std::string_view relative);

}  // namespace tamrel::wordpress
