/*
 * Sets up and takes down the network share behind the backup path. Mounting runs from checks
 * through preparation to the unit's start and a write test, and each later step relies on the
 * earlier ones. Failures after the link is made take back the link and, once a unit may exist, the
 * unit too. Statuses separate an unusable path (400), a local failure (500) and a share that fails
 * to mount or take writes (502).
 */
#include "backup/mount/backup_share.hpp"

#include <filesystem>

#include "core/exec/checked_run.hpp"
#include "core/fs/file_exists.hpp"
#include "core/systemd/systemctl.hpp"
#include "ftp/master_views/master_ftp_units.hpp"

namespace tamrel::backup {

namespace {

// Removes what was set up at `share` and the backup path's link to it, after a failed mount.
void undoShare(const std::string& backupPath, const BackupMountPaths& paths) {
    // The unit goes first, so the share is told to unmount before its link disappears. The result
    // is dropped, since the caller reports the failure that led here.
    removeBackupMountUnit(paths.share, paths);
    unlinkBackupPath(backupPath, paths);
}

}  // namespace

Outcome<> mountBackupShare(const BackupMountRequest& request, const std::string& backupPath,
                           std::stop_token stop, const BackupMountPaths& paths) {
    // Comes before anything is installed or created, so an unusable path changes nothing on the
    // host.
    if (auto usable = checkBackupPath(backupPath, paths); !usable) {
        return refuse(400, usable.error().text(),
                      "BACKUP_LOCAL_PATH kann die Freigabe nicht aufnehmen");
    }
    if (auto tools = ensureMountTools(stop, request.Type); !tools) {
        return refuse(500, tools.error().text(),
                      "Mount-Werkzeuge konnten nicht installiert werden");
    }
    if (auto made = makeShareMountPoint(paths); !made) {
        return refuse(500, made.error().text(), "Mountpunkt konnte nicht erstellt werden");
    }
    // A share an earlier set-up mounted at the backup path itself goes first.
    if (fs::fileExists(backupMountUnitFile(backupPath, paths))) {
        // Must precede linkBackupPath, which can replace an empty directory but not one with a
        // share still mounted on it.
        removeBackupMountUnit(backupPath, paths);
    }
    // Starting a mount unit that is already active does nothing, so the old share has to go before
    // a new source can take its place.
    if (isMountpoint(paths.share)) {
        exec::runChecked({"umount", paths.share},
                         {.capture = exec::Capture::combined, .stop = stop});
    }
    if (auto linked = linkBackupPath(backupPath, paths); !linked) {
        // invalidInput means the path holds files, which the administrator can put right; other
        // link failures are the host's.
        int status = errorIs(linked.error(), ErrorCode::invalidInput) ? 400 : 500;
        return refuse(status, linked.error().text(),
                      status == 400 ? "BACKUP_LOCAL_PATH kann die Freigabe nicht aufnehmen"
                                    : "Mountpunkt konnte nicht erstellt werden");
    }
    const std::string source = mountSource(request.Type, request.Server, request.Share);
    const std::string options = mountOptions(request.Type, request.Options);
    if (request.Type == "cifs") {
        if (auto written = writeCIFSCredentials(request.Username, request.Password, paths);
            !written) {
            // This call has written no unit yet, so only the link is taken back.
            unlinkBackupPath(backupPath, paths);
            return refuse(500, written.error().text(),
                          "CIFS-Zugangsdaten konnten nicht gespeichert werden");
        }
    }
    if (auto unit = writeBackupMountUnit(paths.share, source, request.Type, options, paths);
        !unit) {
        // Writing can also fail at the reload or the enabling, when the unit file already exists,
        // so the full undo is needed.
        undoShare(backupPath, paths);
        return refuse(500, unit.error().text(), "Mount-Unit konnte nicht geschrieben werden");
    }
    const std::string unitName = ftp::systemdMountUnitName(paths.share);
    exec::CheckedRun started = systemd::start(unitName, {.stop = stop});
    if (!started.ok()) {
        undoShare(backupPath, paths);
        return refuse(502, std::string(started.said()),
                      "Mounten fehlgeschlagen (Server/Freigabe/Zugangsdaten prüfen)");
    }
    // Tested through the backup path, which proves the link as well as the mount. A share exported
    // read-only can mount and still fail here.
    if (auto writable = verifyMountWritable(backupPath); !writable) {
        (void)systemd::stop(unitName, {.stop = stop});
        undoShare(backupPath, paths);
        return refuse(502, "Schreibtest fehlgeschlagen: " + writable.error().text(),
                      "Freigabe ist nicht beschreibbar");
    }
    return {};
}

Result<void> unmountBackupShare(const std::string& backupPath, const BackupMountPaths& paths) {
    // An early return keeps the link and the login, so a repeated call can finish the removal.
    if (auto removed = removeBackupMountUnit(paths.share, paths); !removed) return removed;
    if (fs::fileExists(backupMountUnitFile(backupPath, paths))) {
        if (auto removed = removeBackupMountUnit(backupPath, paths); !removed) return removed;
    }
    unlinkBackupPath(backupPath, paths);
    std::error_code ignored;
    // Deleted last, once no unit is left that names it. A missing file, as after an NFS share, is
    // no failure.
    std::filesystem::remove(paths.credentials, ignored);
    return {};
}

}  // namespace tamrel::backup
