/*
 * Edits line-based mail files in two ways: an append writes straight to the end of the file, while
 * the removals and the replacement hand a per-line decision to one shared rewrite. That rewrite
 * builds the whole new text in memory and writes only after the last line has passed. No lock is
 * taken here, so a change made by someone else between the read and the write would be lost unless
 * the callers take turns.
 */
#include "mail/line_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "core/fs/read_file.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/fs/write_all.hpp"
#include "core/fs/write_file.hpp"

namespace tamrel::mail {

namespace {

constexpr mode_t newMailFileMode = 0640;

bool beginsWithKeyThen(std::string_view line, std::string_view key, std::string_view after) {
    return line.size() > key.size() && line.starts_with(key) &&
           after.find(line[key.size()]) != std::string_view::npos;
}

// What a rewrite keeps of one line: the line itself, another line, or nothing.
using LineEdit = std::function<std::optional<std::string_view>(std::string_view)>;

// Reads the file, passes every line through `edit` and writes the result back aside, keeping the
// file's owner and mode. `missingIsFine`: a missing file is left missing and counts as success.
Result<void> rewriteLines(const std::string& path, bool missingIsFine, const LineEdit& edit) {
    auto text = fs::readFile(path);
    if (!text) {
        if (missingIsFine && errorIs(text.error(), ErrorCode::notFound)) return {};
        return wrapf(text.error(), "read {}: {}", path);
    }
    std::string out;
    // The result of a pure copy is at most one byte longer than the file, when its last line had
    // no line feed.
    out.reserve(text->size() + 1);
    for (std::string_view line : mailFileLines(*text)) {
        if (line.size() > maxMailFileLine) {
            return failf("read {}: a line is longer than {} bytes", path, maxMailFileLine);
        }
        if (auto kept = edit(line)) {
            out += *kept;
            out += '\n';
        }
    }
    if (auto written = fs::writeFile(path, out, {.mode = newMailFileMode, .keepExisting = true});
        !written) {
        return wrapf(written.error(), "write {}: {}", path);
    }
    return {};
}

}  // namespace

// The lines are views into the caller's buffer, which must outlive them. "a\r\n\nb" gives "a", ""
// and "b".
std::vector<std::string_view> mailFileLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Without a line feed the rest is the last line. That case is split off because npos + 1
        // wraps to 0, which would remove nothing and loop forever.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
    }
    return lines;
}

bool lineBelongsToKey(std::string_view line, std::string_view key) {
    return line == key || beginsWithKeyThen(line, key, " :");
}

Result<void> appendToFile(const std::string& path, std::string_view text) {
    bool created = true;
    // O_EXCL tells whether this call made the file, so that only a new file has its mode set and
    // an existing one keeps its own.
    fs::UniqueFd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, newMailFileMode));
    if (!fd && errno == EEXIST) {
        created = false;
        // Read access is needed as well, to look at the last byte below.
        fd.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    }
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    // The umask must not narrow the mode of a new file.
    if (created && ::fchmod(fd.get(), newMailFileMode) != 0) {
        return std::unexpected(fs::sysError("chmod", path, errno));
    }
    struct stat st {};
    // Starts as a line feed so that a new or empty file, or one whose size or last byte cannot be
    // read, gets no extra one.
    char last = '\n';
    if (!created && ::fstat(fd.get(), &st) == 0 && st.st_size > 0 &&
        ::pread(fd.get(), &last, 1, st.st_size - 1) == 1 && last != '\n') {
        if (auto fed = fs::writeAll(fd.get(), "\n", path); !fed) return fed;
    }
    return fs::writeAll(fd.get(), text, path);
}

bool existsInFile(const std::string& path, std::string_view key) {
    auto text = fs::readFile(path);
    if (!text) return false;
    for (std::string_view line : mailFileLines(*text)) {
        if (lineBelongsToKey(line, key)) return true;
    }
    return false;
}

Result<void> removeLineFromFile(const std::string& path, std::string_view key) {
    return rewriteLines(path, true, [&](std::string_view line) -> std::optional<std::string_view> {
        if (lineBelongsToKey(line, key)) return std::nullopt;
        return line;
    });
}

Result<void> keepFirstLinesOfKey(const std::string& path, std::string_view key, size_t keep) {
    size_t seen = 0;
    return rewriteLines(path, true, [&](std::string_view line) -> std::optional<std::string_view> {
        // The counter moves only on lines of the key: with keep = 1 and three such lines, the
        // second and third go.
        if (lineBelongsToKey(line, key) && ++seen > keep) return std::nullopt;
        return line;
    });
}

Result<void> replaceLineInFile(const std::string& path, std::string_view key,
                               std::string_view newLine) {
    return rewriteLines(path, false, [&](std::string_view line) {
        // newLine carries no line feed of its own, as the rewrite adds one.
        return beginsWithKeyThen(line, key, ": ") ? newLine : line;
    });
}

}  // namespace tamrel::mail
