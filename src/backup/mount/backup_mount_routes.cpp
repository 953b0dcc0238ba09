/*
 * Answers the requests to show, set up and remove the backup path's network share. Setting up
 * first normalises and checks the request, because mountBackupShare expects a lower-case type, a
 * trimmed server and share and fields free of unsafe characters. Both changing handlers read the
 * state again afterwards, so a successful answer shows what the system reports and not what was
 * asked for.
 */
#include "backup/backup_handler.hpp"
#include "backup/mount/backup_mount.hpp"
#include "backup/mount/backup_mount_state.hpp"
#include "backup/mount/backup_share.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"

namespace tamrel::backup {

namespace {

// The mount point: the local backup path, cleaned.
std::string backupMountPoint(const Config& cfg) {
    return fs::cleanPath(cfg.backupLocalPath);
}

}  // namespace

void BackupHandler::BackupMountStatus(http::Context& ctx) const {
    ctx.envelope(200, toJson(readBackupMountState(backupMountPoint(*cfg))), nullptr, "OK");
}

void BackupHandler::ApplyBackupMount(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<BackupMountRequest>("Ungültige Anfrage");
    if (!bound) return;
    BackupMountRequest& request = *bound;
    // " NFS " becomes "nfs" here, because the check below and the later code compare the type
    // exactly. User name, password and options keep their spaces at this point.
    request.Type = text::toLowerAscii(text::trimSpace(request.Type));
    request.Server = std::string(text::trimSpace(request.Server));
    request.Share = std::string(text::trimSpace(request.Share));
    if (request.Type != "nfs" && request.Type != "cifs") {
        return ctx.envelope(400, nullptr, "invalid type", "Typ muss nfs oder cifs sein");
    }
    // Checked after trimming, so a server of blanks alone counts as missing.
    if (request.Server.empty() || request.Share.empty()) {
        return ctx.envelope(400, nullptr, "missing server/share",
                            "Server und Freigabe sind erforderlich");
    }
    if (!mountFieldsSafe(request)) {
        return ctx.envelope(400, nullptr, "invalid characters", "Ungültige Zeichen in einem Feld");
    }
    // One forbidden option refuses the whole request: "ro,exec" is not cut down to "ro".
    if (auto forbidden = forbiddenMountOption(request.Options)) {
        return ctx.envelope(400, nullptr, *forbidden,
                            "Mount-Optionen suid, dev, exec und defaults sind nicht erlaubt");
    }
    const std::string mountPoint = backupMountPoint(*cfg);
    if (auto mounted = mountBackupShare(request, mountPoint, ctx.stopToken()); !mounted) {
        return answerRefusal(ctx, mounted.error());
    }
    ctx.envelope(200, toJson(readBackupMountState(mountPoint)), nullptr,
                 "Netzwerkspeicher gemountet");
}

void BackupHandler::RemoveBackupMount(http::Context& ctx) const {
    const std::string mountPoint = backupMountPoint(*cfg);
    // When a unit file cannot be deleted, the answer carries the reason and no state.
    if (auto removed = unmountBackupShare(mountPoint); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Mount konnte nicht entfernt werden");
    }
    ctx.envelope(200, toJson(readBackupMountState(mountPoint)), nullptr,
                 "Netzwerkspeicher getrennt");
}

}  // namespace tamrel::backup
