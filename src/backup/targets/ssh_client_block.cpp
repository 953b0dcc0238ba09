/*
 * Keeps one marked block per SFTP host in root's SSH client configuration. ensureSFTPBackupAuth
 * checks its input, has the key made, then under a mutex reads the file, strips the host's old
 * block, appends a fresh one and writes the result. Stripping and the check for a missing end
 * marker share one line splitter and the same whole-line marker comparison, so they agree on where
 * a block begins and ends.
 */
#include "backup/targets/ssh_client_block.hpp"

#include <re2/re2.h>

#include <mutex>

#include <fmt/format.h>

#include "backup/targets/sftp_key.hpp"
#include "backup/targets/target_paths.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/net/ip_text.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

// Each call reads, changes and writes the whole file: two at once would drop one's block.
std::mutex rootSSHConfigMutex;

// Calls `visit` with each line of `text` (split at line feeds, the last piece included).
template <class Visit>
void eachSSHConfigLine(std::string_view text, Visit visit) {
    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        // On the last piece end is npos, and substr cuts the oversized length at the end of the
        // text. "a\n" gives "a" and an empty piece, which lets stripping restore the final line
        // feed.
        visit(text.substr(start, end - start));
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

}  // namespace

std::string sshBlockBeginMarker(std::string_view host) {
    return fmt::format("# BEGIN tamrel-backup-sftp {}", host);
}

std::string sshBlockEndMarker(std::string_view host) {
    return fmt::format("# END tamrel-backup-sftp {}", host);
}

std::string renderSSHClientBlock(std::string_view host, std::string_view port,
                                 std::string_view user) {
    // With these keep-alive values ssh gives up on a silent server after about 15 * 4 = 60
    // seconds. IdentitiesOnly keeps keys of a running agent from being offered.
    return fmt::format(
        "{}\n"
        "Host {}\n"
        "  IdentityFile {}\n"
        "  IdentitiesOnly yes\n"
        "  Port {}\n"
        "  User {}\n"
        "  StrictHostKeyChecking accept-new\n"
        "  BatchMode yes\n"
        "  ConnectTimeout 30\n"
        "  ServerAliveInterval 15\n"
        "  ServerAliveCountMax 4\n"
        "{}\n",
        sshBlockBeginMarker(host), host, sftpPrivateKeyPath, port.empty() ? "22" : port, user,
        sshBlockEndMarker(host));
}

std::string stripSSHManagedBlock(std::string_view text, std::string_view beginMarker,
                                 std::string_view endMarker) {
    // This is only a shortcut: the marker of a.b is also found inside that of a.bc, and then the
    // loop below rebuilds the text unchanged.
    if (text.find(beginMarker) == std::string_view::npos) return std::string(text);
    std::string kept;
    bool inside = false;
    bool first = true;
    eachSSHConfigLine(text, [&](std::string_view line) {
        std::string_view trimmed = text::trimSpace(line);
        if (!inside && trimmed == beginMarker) {
            inside = true;
            return;
        }
        if (inside) {
            if (trimmed == endMarker) inside = false;
            return;
        }
        // The separator goes before each kept line but the first. A flag is used rather than
        // kept.empty(), because a leading blank line leaves kept empty and its line feed would be
        // lost.
        if (!first) kept += '\n';
        kept += line;
        first = false;
    });
    return kept;
}

bool hasUnterminatedSSHBlock(std::string_view text, std::string_view beginMarker,
                             std::string_view endMarker) {
    bool inside = false;
    eachSSHConfigLine(text, [&](std::string_view line) {
        std::string_view trimmed = text::trimSpace(line);
        if (!inside && trimmed == beginMarker) {
            inside = true;
        } else if (inside && trimmed == endMarker) {
            inside = false;
        }
    });
    // Still inside after the last line means the final block was never closed, even if earlier
    // ones were.
    return inside;
}

Result<void> ensureSFTPBackupAuth(std::string_view host, std::string_view port,
                                  std::string_view user) {
    if (host.empty()) return {};
    if (!RE2::FullMatch(host, patterns::sshHostPattern())) return fail("invalid sftp host");
    // ssh refuses a whole configuration file over one bad Port line, whichever host it names.
    if (!port.empty() && !net::parsePortNumber(port)) return fail("invalid sftp port");
    // A bare "User" line would spoil root's SSH client for every host as well.
    if (!RE2::FullMatch(user, patterns::sshUserPattern())) return fail("invalid sftp user");
    // The key comes before the file is touched, so a failure here leaves no block naming a missing
    // IdentityFile.
    if (auto key = ensureSFTPBackupKey(); !key) return std::unexpected(key.error());

    std::string begin = sshBlockBeginMarker(host);
    std::string end = sshBlockEndMarker(host);
    std::lock_guard hold(rootSSHConfigMutex);
    if (auto dir = fs::makeDirs(rootSSHDir, 0700); !dir) return std::unexpected(dir.error());
    std::string current;
    if (auto read = fs::readFile(rootSSHConfigPath)) {
        current = std::move(*read);
    } else if (!errorIs(read.error(), ErrorCode::notFound)) {
        // Only a missing file counts as empty; going on after another read error would replace the
        // existing lines with just this block.
        return std::unexpected(read.error());
    }
    // This has to come before stripping, which would drop everything after an unclosed begin
    // marker.
    if (hasUnterminatedSSHBlock(current, begin, end)) {
        return failf("{}: block of {} has no end marker", rootSSHConfigPath, host);
    }
    std::string content = stripSSHManagedBlock(current, begin, end);
    // Without this a last line lacking its line feed would run into the begin marker, and the next
    // call would not recognise the block.
    if (!content.empty() && !content.ends_with('\n')) content += '\n';
    // ssh takes the first value it finds for most options, so an administrator's earlier matching
    // Host section wins over this block.
    content += renderSSHClientBlock(host, port, user);
    return fs::writeFile(rootSSHConfigPath, content, {.mode = 0600, .keepExisting = true});
}

}  // namespace tamrel::backup
