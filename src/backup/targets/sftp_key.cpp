/*
 * Provides the key pair that SFTP targets log in with, creating it on first use and returning the
 * trimmed public line. A process-wide mutex covers the check, the ssh-keygen run and the read, so
 * a waiting caller finds the finished pair.
 */
#include "backup/targets/sftp_key.hpp"

#include <sys/stat.h>

#include <mutex>

#include "backup/targets/target_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/make_dirs.hpp"
#include "core/fs/read_file.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

// ssh-keygen asks before it overwrites a key, so two first calls must not both run it.
std::mutex sftpKeyMutex;

}  // namespace

Result<std::string> ensureSFTPBackupKey() {
    std::lock_guard hold(sftpKeyMutex);
    if (auto made = fs::makeDirs(sftpKeyDir, 0700); !made) return std::unexpected(made.error());
    struct stat st {};
    if (::stat(sftpPrivateKeyPath, &st) != 0) {
        auto keygen = exec::runChecked({"ssh-keygen", "-t", "ed25519", "-N", "", "-f",
                                        sftpPrivateKeyPath, "-C", "tamrel-backup-sftp"},
                                       {.capture = exec::Capture::combined});
        if (!keygen.ok()) {
            return std::unexpected(keygen.errorAs("ssh-keygen"));
        }
    }
    auto pub = fs::readFile(sftpPublicKeyPath);
    if (!pub) return std::unexpected(pub.error());
    // Trimming drops the line feed that ends the public key file, so callers get the bare line.
    return std::string(text::trimSpace(*pub));
}

}  // namespace tamrel::backup
