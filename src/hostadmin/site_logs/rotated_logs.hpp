#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::hostadmin {

// One file of a site log's rotation: the live log (index 0) or a rotated copy.
struct rotatedLogEntry {
    std::string File;
    std::int64_t Index = 0;
    std::int64_t Size = 0;
    std::string Modified;  // UTC, "2025-03-01T08:15:00Z"
    static constexpr auto fields() {
        using R = rotatedLogEntry;
        return std::tuple{field("file", &R::File), field("index", &R::Index),
                          field("size", &R::Size), field("modified", &R::Modified)};
    }
};

// The entries of the customer's log directory named `baseName` (index 0) or `baseName` "." N
// with an optional ".gz" (index N), by index. Each is described by its own metadata, a link
// included, never followed. None when the directory cannot be listed.
std::vector<rotatedLogEntry> rotatedLogs(std::string_view user, std::string_view baseName);

}  // namespace tamrel::hostadmin
