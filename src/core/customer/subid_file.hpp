#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::runtimes {

// One range of a subordinate id file (host::subUIDPath, host::subGIDPath): "name:start:count".
struct SubIDEntry {
    std::string name;
    std::int64_t start = 0;
    std::int64_t count = 0;

    bool operator==(const SubIDEntry&) const = default;
};

// One line of a subordinate id file as read. Lines that are not ranges (comments, blank lines,
// lines of another format) carry no entry and are written back exactly as they were: the files
// are shared with the shadow tools and the administrator, and a rewrite must not lose their lines.
struct SubIDLine {
    std::string text;
    std::optional<SubIDEntry> entry;
};

// The lowest base handed out, the size of every new range and the end no range may pass (2^32).
inline constexpr std::int64_t subIDFloor = 1000000;
inline constexpr std::int64_t subIDRangeSize = 65536;
inline constexpr std::int64_t subIDCeiling = std::int64_t{1} << 32;

// Splits a file's text into lines. A line is an entry when, trimmed, it is not empty, does not
// begin with "#", has exactly three ":"-separated fields and both numbers parse as decimal
// signed 64-bit values.
std::vector<SubIDLine> parseSubIDText(std::string_view text);

// The file text: entries as "name:start:count", other lines unchanged, each ended by a newline.
std::string renderSubIDLines(const std::vector<SubIDLine>& lines);

// Gives `user` a range when it has none: the next base is the highest end over all entries (of
// any owner), never below subIDFloor; the new line is appended last. Returns true when a line was
// added, false when the user already had an entry of any size. Fails with "subid space exhausted
// (next base N exceeds ceiling)" when the range would end above subIDCeiling.
Result<bool> allocateSubIDRange(std::vector<SubIDLine>& lines, const std::string& user);

// Drops every entry of `user`; true when there was one. Other lines stay in order.
bool removeSubIDEntries(std::vector<SubIDLine>& lines, std::string_view user);

// The lines of a file; a missing file has none.
Result<std::vector<SubIDLine>> readSubIDFile(const std::string& path);

// Replaces the file (mode 0644) through "<path>.tamrel-new" and a rename, so a reader never sees
// half a file and a failed write leaves the old one.
Result<void> writeSubIDFile(const std::string& path, const std::vector<SubIDLine>& lines);

}  // namespace tamrel::runtimes
