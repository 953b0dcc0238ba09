#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::mail {

// The line-file helpers every mail change uses on the files of mail_paths.hpp. Callers that
// change a file hold mailFileLock (mail_lock.hpp); readers need not.
//
// A file is read as lines separated by line feeds; a carriage return ending a line is dropped,
// and a last line without a line feed is still a line. A rewrite ends every line with one line
// feed and goes aside and renamed over the file, keeping its owner and mode, so Dovecot, which
// reads its user file while it changes, sees the old or the new file, never half of one.
//
// A line belongs to a key K when it is K alone or begins with K followed by one blank or by ":".
// The comparison is byte for byte: case counts, leading blanks are not skipped, and a tab after K
// does not count. Comment lines ("#…") never belong to a key, since no key begins with "#".

// The longest line the rewrites take. A longer one fails the rewrite, which then leaves the file
// as it was rather than writing it back with fewer lines.
inline constexpr size_t maxMailFileLine = 65535;

// The lines of `text` as described above. An empty text has none.
std::vector<std::string_view> mailFileLines(std::string_view text);

bool lineBelongsToKey(std::string_view line, std::string_view key);

// Appends `text` (whole lines, each ending with a line feed) to the file, creating it with mode
// 0640 when missing. When the file's last line lacks its line feed (an outside edit), one is
// written first, so the new line never runs into it. Failures: "open <path>: <reason>",
// "write <path>: <reason>".
Result<void> appendToFile(const std::string& path, std::string_view text);

// Whether a line of the file belongs to `key`; false when the file cannot be read.
bool existsInFile(const std::string& path, std::string_view key);

// Drops every line that belongs to `key` and rewrites the file (also when nothing matched). A
// missing file is success and stays missing. Failures: "read <path>: <cause>" (an over-long line
// included), "write <path>: <cause>".
Result<void> removeLineFromFile(const std::string& path, std::string_view key);

// Keeps the first `keep` lines that belong to `key` and drops the ones after them (those a change
// appended), rewriting the file. A missing file is success. Failures as for removeLineFromFile.
Result<void> keepFirstLinesOfKey(const std::string& path, std::string_view key, size_t keep);

// Puts `newLine` in the place of every line that begins with `key` followed by ":" or " " (a line
// that is `key` alone stays) and rewrites the file; nothing is added when no line matched.
// Failures as for removeLineFromFile, a missing file included.
Result<void> replaceLineInFile(const std::string& path, std::string_view key,
                               std::string_view newLine);

}  // namespace tamrel::mail
