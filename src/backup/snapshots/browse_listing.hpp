#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::backup {

// One entry of a directory listing inside a snapshot.
struct BrowseEntry {
    std::string Name;       // the last path component
    std::string Path;       // the full path inside the snapshot
    std::string Type;       // "dir" or "file" (links and other kinds too)
    std::int64_t Size = 0;  // bytes as restic reports them; 0 for a folded directory
    std::string Mtime;      // restic's time text, unchanged; empty for a folded directory

    static constexpr auto fields() {
        using R = BrowseEntry;
        return std::tuple{field("name", &R::Name), field("path", &R::Path).path(),
                          field("type", &R::Type), field("size", &R::Size),
                          field("mtime", &R::Mtime)};
    }
};

// The directory a browse request lists: "/" for an empty path, else the path cleaned lexically.
// Unset when the cleaned path is not absolute: it then could not name a directory of the
// snapshot, and restic must never be handed a text that begins with "-".
std::optional<std::string> browseDirectory(std::string_view path);

// The entries one level below `dir` (a cleaned absolute path) among the node lines of restic's
// "ls --json" output, in restic's order: each direct child once per directory path (files are not
// checked for repeats), and for a node deeper down a folded "dir" entry of its first component
// below `dir`, shared with the directories listed directly. Lines that are not JSON, and records
// other than nodes (restic's leading snapshot line), are skipped.
std::vector<BrowseEntry> browseEntries(std::string_view lsOutput, std::string_view dir);

}  // namespace tamrel::backup
