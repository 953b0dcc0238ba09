/*
 * Joins path parts, then cleans the result: "a", "" and "b/../c" become "a/b/../c" and then "a/c".
 */
#include "backup/path_join.hpp"

#include "core/fs/clean_path.hpp"

namespace tamrel::backup {

std::string joinPaths(std::initializer_list<std::string_view> parts) {
    std::string joined;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    return joined.empty() ? joined : fs::cleanPath(joined);
}

}  // namespace tamrel::backup
