#pragma once

#include <map>
#include <string>
#include <string_view>

#include "runtimes/slices/slice_limits.hpp"

namespace tamrel::runtimes {

// The last limits applied to each customer slice, by user name, in
// "/var/lib/tamrel/slice-limits.json". Best effort: unreadable or broken files read as empty,
// failed writes are dropped. Changes are serialised by one process-wide lock and written through
// a temporary file and a rename, so concurrent requests lose no entry and a reader never sees
// half a file.
using SliceLimitsCache = std::map<std::string, SliceLimits>;

inline constexpr const char* sliceLimitsCachePath = "/var/lib/tamrel/slice-limits.json";

// `path` is the cache file; a test gives its own.
SliceLimitsCache readLimitsCache(const std::string& path = sliceLimitsCachePath);

// Sets the user's entry.
void saveLimitsCache(const std::string& user, const SliceLimits& limits,
                     const std::string& path = sliceLimitsCachePath);

// Removes the user's entry and rewrites the file, also when there was none (a missing file
// becomes the empty object). Site deletion uses it too.
void dropLimitsCacheEntry(const std::string& user, const std::string& path = sliceLimitsCachePath);

// The file text: keys sorted, two-space indent, no trailing newline.
std::string encodeLimitsCache(const SliceLimitsCache& cache);

// The entries of a file text; text that is not a JSON object gives none, and an entry whose
// value does not bind is left out.
SliceLimitsCache decodeLimitsCache(std::string_view text);

}  // namespace tamrel::runtimes
