#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::backup {

// Makes the agent's SFTP key pair when the private key is missing (ed25519, no passphrase,
// comment "tamrel-backup-sftp", in /var/lib/tamrel/backup-sftp, mode 0700) and returns the public
// key line ("ssh-ed25519 AAAA… tamrel-backup-sftp"). The pair is made once and never replaced:
// a private key without its public file fails the read rather than being made anew. Concurrent
// first calls make one pair. Failures: the directory's error, "ssh-keygen: <error>: <output>",
// or the read error of the public key.
Result<std::string> ensureSFTPBackupKey();

}  // namespace tamrel::backup
