#pragma once

#include <cstdint>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::hostadmin {

struct FreedLogs {
    // Bytes the truncated files held.
    std::uint64_t bytes = 0;
    // Every ".log" entry of the directory, also those left alone.
    std::int64_t files = 0;
};

// Empties every ".log" file of the customer's log directory (hidden names included). Only a
// regular file with a single name is truncated, through a handle opened with no link followed and
// without waiting on it; anything else under a log name is left alone. A directory that is missing
// or cannot be read frees nothing.
FreedLogs cleanupSiteLogs(std::string_view user);

// Empties the customer's PHP error log the same way and returns the bytes it held: 0 when it is
// missing or is no regular file with a single name. Failure: the lookup failed other than by the
// log's absence.
Result<std::uint64_t> cleanupPHPErrorLog(std::string_view user);

}  // namespace tamrel::hostadmin
