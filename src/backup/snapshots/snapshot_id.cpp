/*
 * Trims and lower-cases an id, then matches the whole text against the shared pattern, so "
 * ABCDEF12 " becomes "abcdef12".
 */
#include "backup/snapshots/snapshot_id.hpp"

#include <re2/re2.h>

#include "core/patterns/patterns.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

std::optional<std::string> normaliseSnapshotID(std::string_view id) {
    std::string formed = text::toLowerAscii(text::trimSpace(id));
    if (!RE2::FullMatch(formed, patterns::snapshotIDPattern())) return std::nullopt;
    return formed;
}

}  // namespace tamrel::backup
