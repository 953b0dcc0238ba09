#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::runtimes {

// Read-only views of PHP-FPM pool files: the pool listing of a directory and the two settings the
// pool drift report compares.

// The names of the entries of `dir` that are not directories and end in ".conf", in name order.
// A missing directory gives an empty list; a directory without pool files gives nullopt (which
// the status answer shows as null). Other read errors: "read pool dir <dir>: <why>".
Result<std::optional<std::vector<std::string>>> listPools(const std::string& dir);

// The first positive "pm.max_children" of a pool text, comment lines and inline comments after
// ";" ignored.
std::optional<std::int64_t> poolMaxChildren(std::string_view text);
std::optional<std::int64_t> parsePoolMaxChildren(const std::string& path);

// The short_open_tag flag a pool text sets with "php_flag[short_open_tag]" ("on", "1" and "true"
// in any case are true), or nullopt when no such line exists.
std::optional<bool> poolShortOpenTag(std::string_view text);
std::optional<bool> parsePoolShortOpenTag(const std::string& path);

// One pool of the drift report.
struct PoolStatus {
    std::string username;
    std::string phpVersion;
    std::int64_t maxChildren = 0;
    bool shortOpenTag = false;
    bool shortOpenTagKnown = false;

    static constexpr auto fields() {
        using S = PoolStatus;
        return std::tuple{field("username", &S::username), field("php_version", &S::phpVersion),
                          field("max_children", &S::maxChildren),
                          field("short_open_tag", &S::shortOpenTag),
                          field("short_open_tag_known", &S::shortOpenTagKnown)};
    }
};

// Every pool with a positive pm.max_children: the own masters' pools first (their PHP version
// from the customer's marker), then the shared pools of every branch, skipping customers already
// reported from an own pool.
std::vector<PoolStatus> scanFPMPoolMaxChildren();

}  // namespace tamrel::runtimes
