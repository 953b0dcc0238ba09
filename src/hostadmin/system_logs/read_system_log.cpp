/*
 * Reads the tail of a host log from a plain file or from journalctl and turns it into entries with
 * a level. readLog picks the reader by the source's kind, and its count is expected to come from
 * parseLines, which keeps it between 1 and 2000. The lines then pass through filterLines and
 * parseEntries, which work only on what was read. File errors travel as a Result, while the
 * journal reader answers a failure with an empty list, and readLog's fallbacks rely on that.
 */
#include "hostadmin/system_logs/read_system_log.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <deque>

#include "core/exec/checked_run.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/line_reader.hpp"
#include "core/text/ascii.hpp"
#include "core/text/split.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::hostadmin {

using text::splitOn;
using text::toLowerAscii;
using text::trimSpace;

namespace {

constexpr int defaultLines = 200;
constexpr int maxLines = 2000;
// A line may take 1 MiB together with its line feed.
constexpr size_t maxLineBytes = (size_t{1} << 20) - 1;

std::vector<std::string> splitLines(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view piece : splitOn(text, '\n')) {
        // Empty pieces are dropped, so blank lines and the end of the output add no entry.
        if (!piece.empty()) lines.emplace_back(piece);
    }
    return lines;
}

}  // namespace

Result<int> parseLines(std::string_view text) {
    if (text.empty()) return defaultLines;
    long long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left after the number is refused, so "12x" fails, as does a value too large for long
    // long. A value such as 5000 is valid and comes back as 2000.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1) {
        return fail("lines must be a positive integer");
    }
    return value > maxLines ? maxLines : static_cast<int>(value);
}

Result<std::vector<std::string>> readFile(const std::string& path, int count) {
    // Some log directories belong to the service that writes them: a link or a FIFO put under a
    // log's name is not followed or waited on.
    fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // A missing file reads as an empty log, so a host without that service gets no error.
        if (errno == ENOENT) return std::vector<std::string>{};
        return failf("open {}: {}", path, fs::sysError("open", path, errno).text());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return failf("open {}: {}", path, fs::sysError("stat", path, errno).text());
    }
    // O_NONBLOCK lets the open of a FIFO return at once; this check on the opened descriptor then
    // refuses it, whatever the path names by now.
    if (!S_ISREG(st.st_mode)) return failf("open {}: not a regular file", path);

    std::deque<std::string> kept;
    host::LineReader reader(fd.get(), maxLineBytes);
    while (auto line = reader.next()) {
        // Holds at most `count` lines in memory however long the file is: with a count of 3,
        // reading a, b, c, d drops a before d is added. The count must be at least 1, as pop_front
        // needs an element.
        if (kept.size() == static_cast<size_t>(count)) kept.pop_front();
        kept.emplace_back(*line);
    }
    // The loop ends both at the end of the file and on a failure, so only this check tells them
    // apart; on failure the lines kept so far are discarded.
    if (auto failure = reader.failure(path)) return std::unexpected(*failure);
    return std::vector<std::string>(std::make_move_iterator(kept.begin()),
                                    std::make_move_iterator(kept.end()));
}

std::vector<std::string> readJournald(std::string_view unit, int count, std::string_view since,
                                      std::string_view until, std::stop_token stop) {
    std::vector<std::string> argv{"journalctl"};
    if (!unit.empty()) {
        argv.emplace_back("-u");
        argv.emplace_back(unit);
    }
    argv.insert(argv.end(), {"-n", std::to_string(count), "--no-pager", "--output=short-iso"});
    // Joined to its option as one argument, so a value that starts with a dash is still read as
    // the value.
    if (!since.empty()) argv.push_back("--since=" + std::string(since));
    if (!until.empty()) argv.push_back("--until=" + std::string(until));
    exec::RunOptions options;
    options.stop = stop;
    exec::CheckedRun run = exec::runChecked(std::move(argv), options);
    if (!run.ok()) return {};
    std::vector<std::string> lines = splitLines(run.result.out);
    // journalctl prints "-- No entries --" for an empty result. Left in, it would make a silent
    // unit look as if it had lines and stop readLog from trying the next one.
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("-- "); });
    return lines;
}

Result<std::vector<std::string>> readLog(const logSpec& source, int count, std::string_view since,
                                         std::string_view until, std::stop_token stop) {
    if (source.kind == "journald") return readJournald(source.unit, count, since, until, stop);
    if (source.kind == "journald_multi") {
        for (std::string_view unit : splitOn(source.unit, ',')) {
            unit = trimSpace(unit);
            if (unit.empty()) continue;
            std::vector<std::string> lines = readJournald(unit, count, since, until, stop);
            // The first unit with lines wins; the units' journals are not merged.
            if (!lines.empty()) return lines;
        }
        return std::vector<std::string>{};
    }
    if (source.kind == "file_or_journald") {
        auto lines = readFile(source.path, count);
        // A file that can't be read falls back just like an empty one, and its error is dropped.
        if (lines && !lines->empty()) return lines;
        return readJournald(source.unit, count, since, until, stop);
    }
    return readFile(source.path, count);
}

std::vector<std::string> filterLines(const std::vector<std::string>& lines,
                                     std::string_view filter) {
    const std::string wanted = toLowerAscii(filter);
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        // An empty filter is found at position 0 of each line and so keeps them all.
        if (toLowerAscii(line).find(wanted) != std::string::npos) kept.push_back(line);
    }
    return kept;
}

std::string_view detectLevel(std::string_view line) {
    const std::string lower = toLowerAscii(line);
    auto holdsAny = [&lower](std::initializer_list<std::string_view> markers) {
        for (std::string_view marker : markers) {
            if (lower.find(marker) != std::string::npos) return true;
        }
        return false;
    };
    // The order decides when a line holds several markers: "warn: last error" is an error. Markers
    // match anywhere in the lowercased line, and the spaces in " err " keep words that merely
    // contain those letters from counting.
    if (holdsAny({"error", " err ", "[crit]", " crit", "[emerg]", " emerg", "[alert]", " alert",
                  "level=error", "\"level\":\"error\""})) {
        return "error";
    }
    if (holdsAny({"warn", "[warn]", "level=warn", "\"level\":\"warn\""})) return "warn";
    if (holdsAny({" debug", "[debug]", "level=debug"})) return "debug";
    return "info";
}

std::vector<SystemLogEntry> parseEntries(const std::vector<std::string>& lines) {
    std::vector<SystemLogEntry> entries;
    entries.reserve(lines.size());
    for (const std::string& line : lines) {
        entries.push_back({.Raw = line, .Level = std::string(detectLevel(line))});
    }
    return entries;
}

}  // namespace tamrel::hostadmin
