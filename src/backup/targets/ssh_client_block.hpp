#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::backup {

// The managed block of root's SSH client configuration for one SFTP host: its begin marker, a
// Host section that logs in with the agent's key on `port` (22 when empty) as `user`, without
// prompts, accepting a new host key and refusing a changed one, and its end marker; every line
// ends with a line feed.
std::string renderSSHClientBlock(std::string_view host, std::string_view port,
                                 std::string_view user);

// "# BEGIN tamrel-backup-sftp <host>" and "# END tamrel-backup-sftp <host>".
std::string sshBlockBeginMarker(std::string_view host);
std::string sshBlockEndMarker(std::string_view host);

// `text` without the lines from each begin marker line to its end marker line, both included;
// lines are compared whole once surrounding white space is removed, so the marker of a.b does
// not match that of a.bc. A text without the begin marker comes back unchanged.
std::string stripSSHManagedBlock(std::string_view text, std::string_view beginMarker,
                                 std::string_view endMarker);

// True when a line of `text` is the begin marker and no end marker line follows it: removing
// the block would take every later line of the file with it.
bool hasUnterminatedSSHBlock(std::string_view text, std::string_view beginMarker,
                             std::string_view endMarker);

// Makes sure restic's ssh can reach the SFTP `host` with the agent's key: the key pair exists
// and /root/.ssh/config ends with the host's block (one per host; an earlier one, whatever its
// port or user, is replaced; the blocks of other hosts and the administrator's lines stay where
// they are). An empty host does nothing. The file is rewritten aside (a new file 0600, an
// existing one keeps its mode and owner), one call at a time. Failures, with nothing written:
// "invalid sftp host", "invalid sftp port" (not a port number from 1 to 65535), "invalid sftp
// user" (empty, or not a login name), the key's error, a file that exists but cannot be read,
// and "<file>: block of <host> has no end marker" for a block edited by hand.
Result<void> ensureSFTPBackupAuth(std::string_view host, std::string_view port,
                                  std::string_view user);

}  // namespace tamrel::backup
