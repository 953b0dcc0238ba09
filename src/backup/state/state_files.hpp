#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/unique_fd.hpp"

namespace tamrel::backup::state {

// Archives the directory `source` into `archive` (gzip-compressed tar) with member names that
// begin with the source's last path element, so that unpacked into the source's parent it
// recreates the source. Unreadable files are left out. A missing source fails with the error of
// its check; a failed tar counts as success when the archive was written all the same; else
// "tar <source>: <error>: <tar's output>".
Result<void> tarDir(std::stop_token stop, const std::string& archive, const std::string& source);

// Copies the file `source` byte for byte to `destination`, mode 0600. A source that cannot be
// read, or a failed write, leaves nothing and reports nothing.
void copyFile(const std::string& source, const std::string& destination);

// Writes the text of `err` (no newline) to <dir>/<name>, mode 0600; a failed write is ignored.
void writeError(const std::string& dir, std::string_view name, const Error& err);

// Writes `content` to <dir>/<name>, mode 0600.
Result<void> writeStateFile(const std::string& dir, std::string_view name,
                            std::string_view content);

// Every KEY=value line of os-release text: the key as it stands before the first "=", the value
// after it with its leading and trailing double quotes taken off; lines without "=" skipped.
std::map<std::string, std::string> osReleaseMap(std::string_view text);

// osReleaseMap of /etc/os-release; empty when the file cannot be read.
std::map<std::string, std::string> parseOSRelease();

// The words "hostname -I" prints; empty when it fails.
std::vector<std::string> detectIPs(std::stop_token stop);

// The standard output of `argv`, trimmed, or "" when it cannot be started or exits non-zero.
std::string commandOutput(std::stop_token stop, std::vector<std::string> argv,
                          std::optional<std::vector<std::string>> env = std::nullopt);

// The kernel's host name; "" when it cannot be read.
std::string kernelHostname();

// True when `path` exists (links followed).
bool pathExists(const std::string& path);

// True when `path` is a directory (links followed).
bool isDirectory(const std::string& path);

// True when `path` itself is a directory (a link is not).
bool isDirectoryNoFollow(const std::string& path);

// Makes <dir>/<name> with mode 0700.
Result<void> makeStateSubdir(const std::string& dir, std::string_view name);

// Creates (or truncates) the file `path`, mode 0600, not through a link.
Result<fs::UniqueFd> createStateFile(const std::string& path);

}  // namespace tamrel::backup::state
