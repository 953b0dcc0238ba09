#pragma once

namespace tamrel::backup {

// The agent's own SSH key pair for every SFTP target, in a directory private to root.
inline constexpr const char* sftpKeyDir = "/var/lib/tamrel/backup-sftp";
inline constexpr const char* sftpPrivateKeyPath = "/var/lib/tamrel/backup-sftp/id";
inline constexpr const char* sftpPublicKeyPath = "/var/lib/tamrel/backup-sftp/id.pub";

// root's SSH client configuration, which holds one managed block per SFTP host.
inline constexpr const char* rootSSHDir = "/root/.ssh";
inline constexpr const char* rootSSHConfigPath = "/root/.ssh/config";

// Below BACKUP_LOCAL_PATH: the local staging copies of FTP targets, one per repository segment.
inline constexpr const char* ftpStageFolder = "_ftpstage";

// Below a target's place for repositories: the repository the connection test opens or creates.
inline constexpr const char* connectionTestSegment = "_tamrel_connection_test";

}  // namespace tamrel::backup
