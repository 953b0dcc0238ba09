/*
 * Turns the text of a subordinate id file into a list of lines, edits that list and renders it
 * back. A caller reads with readSubIDFile, changes the lines with allocateSubIDRange or
 * removeSubIDEntries and hands them to writeSubIDFile. No function here takes a lock, so the
 * caller must hold one from the read to the write, or two changes could pick the same base.
 */
#include "core/customer/subid_file.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/fs/atomic_write.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::runtimes {

namespace {

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit and still reports success, so the
    // end check is what rejects "65536x"; a number beyond 64 bits fails through ec.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<SubIDEntry> parseEntry(std::string_view line) {
    line = text::trimSpace(line);
    if (line.empty() || line.starts_with('#')) return std::nullopt;
    size_t first = line.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos || line.find(':', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    auto start = parseDecimal(line.substr(first + 1, second - first - 1));
    auto count = parseDecimal(line.substr(second + 1));
    if (!start || !count) return std::nullopt;
    return SubIDEntry{std::string(line.substr(0, first)), *start, *count};
}

// start + count without overflow: a range whose end cannot be represented ends past any ceiling.
std::int64_t rangeEnd(const SubIDEntry& e) {
    std::int64_t end = 0;
    // The saturated end makes allocateSubIDRange report exhaustion instead of wrapping round to a
    // base that overlaps other ranges.
    if (__builtin_add_overflow(e.start, e.count, &end)) return INT64_MAX;
    return end;
}

}  // namespace

std::vector<SubIDLine> parseSubIDText(std::string_view text) {
    std::vector<SubIDLine> lines;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        lines.push_back({std::string(line), parseEntry(line)});
        // A last line without a newline ends the loop here and gains one when rendered; "a\n"
        // gives one line, not a second empty one.
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

std::string renderSubIDLines(const std::vector<SubIDLine>& lines) {
    std::string out;
    for (const SubIDLine& line : lines) {
        if (line.entry) {
            fmt::format_to(std::back_inserter(out), "{}:{}:{}\n", line.entry->name,
                           line.entry->start, line.entry->count);
        } else {
            out += line.text;
            out += '\n';
        }
    }
    return out;
}

Result<bool> allocateSubIDRange(std::vector<SubIDLine>& lines, const std::string& user) {
    std::int64_t next = subIDFloor;
    for (const SubIDLine& line : lines) {
        if (!line.entry) continue;
        if (line.entry->name == user) return false;
        // Gaps between ranges are not filled. An entry 100000:65536 ends at 165536, below the
        // floor, so the next base stays 1000000.
        next = std::max(next, rangeEnd(*line.entry));
    }
    // Subtracting on the ceiling's side keeps the test free of overflow when next is INT64_MAX.
    // The last base that passes is 4294967296 - 65536 = 4294901760.
    if (next > subIDCeiling - subIDRangeSize) {
        return failf("subid space exhausted (next base {} exceeds ceiling)", next);
    }
    SubIDEntry entry{user, next, subIDRangeSize};
    lines.push_back({fmt::format("{}:{}:{}", user, next, subIDRangeSize), entry});
    return true;
}

bool removeSubIDEntries(std::vector<SubIDLine>& lines, std::string_view user) {
    return std::erase_if(lines,
                         [&](const SubIDLine& l) { return l.entry && l.entry->name == user; }) > 0;
}

Result<std::vector<SubIDLine>> readSubIDFile(const std::string& path) {
    auto text = fs::readFile(path);
    if (!text) {
        if (errorIs(text.error(), ErrorCode::notFound)) return std::vector<SubIDLine>{};
        return std::unexpected(text.error());
    }
    return parseSubIDText(*text);
}

Result<void> writeSubIDFile(const std::string& path, const std::vector<SubIDLine>& lines) {
    return fs::writeFileAtomic(path, renderSubIDLines(lines), 0644);
}

}  // namespace tamrel::runtimes
