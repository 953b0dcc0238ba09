/*
 * Returns the public SFTP key as JSON for the user to install on a server; the first request may
 * create the pair, and failure gives 500.
 */
#include "backup/backup_handler.hpp"
#include "backup/targets/sftp_key.hpp"
#include "core/http/context.hpp"

namespace tamrel::backup {

void BackupHandler::SFTPPubkey(http::Context& ctx) const {
    auto key = ensureSFTPBackupKey();
    if (!key) {
        ctx.envelope(500, nullptr, key.error().text(),
                     "SFTP-Schlüssel konnte nicht erzeugt werden");
        return;
    }
    ctx.envelope(200, Json{{"pubkey", *key}}, nullptr, "OK");
}

}  // namespace tamrel::backup
