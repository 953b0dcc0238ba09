#pragma once

namespace tamrel::sshd {

// The SSH server's files the agent reads or writes, Debian's layout.

// The SSH server's main configuration, its drop-in directory and the agent's drop-in there.
inline constexpr const char* sshdConfigPath = "/etc/ssh/sshd_config";
inline constexpr const char* sshdDropInDir = "/etc/ssh/sshd_config.d";
inline constexpr const char* sshdDropInPath = "/etc/ssh/sshd_config.d/tamrel.conf";

// The agent's other drop-ins of the SSH server: weak MACs and key exchanges off, key-only
// logins (and that drop-in's earlier name, which lost to cloud-init's "50-" one), and the
// SFTP-only Match block of the master-FTP users.
inline constexpr const char* sshdCryptoDropInPath = "/etc/ssh/sshd_config.d/99-tamrel-crypto.conf";
inline constexpr const char* sshdKeyOnlyDropInPath =
    "/etc/ssh/sshd_config.d/10-tamrel-ssh-hardening.conf";
inline constexpr const char* sshdLegacyKeyOnlyDropInPath =
    "/etc/ssh/sshd_config.d/99-tamrel-ssh-hardening.conf";
inline constexpr const char* sshdSFTPDropInPath = "/etc/ssh/sshd_config.d/tamrel-sftp.conf";

// The unit file of a package that ships the SSH server's unit as "sshd"; Debian's is "ssh".
inline constexpr const char* sshdUnitFile = "/usr/lib/systemd/system/sshd.service";

}  // namespace tamrel::sshd
