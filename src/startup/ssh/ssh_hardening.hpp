#pragma once

#include <string_view>

namespace tamrel::startup {

extern const std::string_view sshCryptoText;
extern const std::string_view sshKeyOnlyText;

// "systemctl reload sshd", and "systemctl reload ssh" when that fails; the outcome is ignored.
void reloadSSHD();

// Writes an sshd drop-in, tests sshd's configuration and reloads sshd; a refused test puts the
// drop-in back as it was (removed when there was none) and sshd is not reloaded. `step` names the
// caller in the log. True when sshd took it.
bool applySSHDDropIn(const char* path, std::string_view text, std::string_view step);

// Whether the text of an authorized_keys file admits some key: a line that, trimmed, is neither
// empty nor a comment and holds "ssh-", "ecdsa-" or "sk-".
bool authorizedKeysHasKey(std::string_view text);

// Whether root's or some /home/<user> authorized_keys file admits a key. The users' files are
// read without following a link below their home, non-blocking, as regular files of at most
// 1 MiB: a link, FIFO or larger file counts as no key.
bool hasUsableSSHKey();

// Writes the drop-in that drops weak MACs and key exchanges once, when sshd's drop-in directory
// exists and the drop-in does not; "sshd -t" judges it (a refused drop-in is removed) before SSH
// is reloaded.
void ensureSSHCryptoHardening();

// Turns password logins off once some authorized key exists, unless the operator's marker does:
// replaces the earlier 99- drop-in by the 10- one, judged by "sshd -t" (a refused drop-in is put
// back as it was, without a reload) before SSH is reloaded.
void ensureSSHPasswordAuthHardening();

}  // namespace tamrel::startup
