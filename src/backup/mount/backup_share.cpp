#include "backup/mount/backup_share.hpp"

#include <filesystem>

#include "core/exec/checked_run.hpp"
#include "core/systemd/systemctl.hpp"
#include "ftp/master_views/master_ftp_units.hpp"

namespace tamrel::backup {

Outcome<> mountBackupShare(const BackupMountRequest& request, const std::string& mountPoint,
                           std::stop_token stop, const BackupMountPaths& paths) {
    if (auto tools = ensureMountTools(stop, request.Type); !tools) {
        return refuse(500, tools.error().text(),
                      "Mount-Werkzeuge konnten nicht installiert werden");
    }
    std::error_code made;
    std::filesystem::create_directories(mountPoint, made);
    if (!made) std::filesystem::permissions(mountPoint, std::filesystem::perms(0700), made);
    if (made) {
        return refuse(500, "mkdir " + mountPoint + ": " + made.message(),
                      "Mountpunkt konnte nicht erstellt werden");
    }
    if (auto closed = closeMountParent(mountPoint); !closed) {
        return refuse(500, closed.error().text(), "Mountpunkt konnte nicht erstellt werden");
    }
    if (isMountpoint(mountPoint)) {
        exec::runChecked({"umount", mountPoint},
                         {.capture = exec::Capture::combined, .stop = stop});
    }
    const std::string source = mountSource(request.Type, request.Server, request.Share);
    const std::string options = mountOptions(request.Type, request.Options);
    if (request.Type == "cifs") {
        if (auto written = writeCIFSCredentials(request.Username, request.Password, paths);
            !written) {
            return refuse(500, written.error().text(),
                          "CIFS-Zugangsdaten konnten nicht gespeichert werden");
        }
    }
    if (auto unit = writeBackupMountUnit(mountPoint, source, request.Type, options, paths); !unit) {
        return refuse(500, unit.error().text(), "Mount-Unit konnte nicht geschrieben werden");
    }
    const std::string unitName = ftp::systemdMountUnitName(mountPoint);
    exec::CheckedRun started = systemd::start(unitName, {.stop = stop});
    if (!started.ok()) {
        removeBackupMountUnit(mountPoint, paths);
        return refuse(502, std::string(started.said()),
                      "Mounten fehlgeschlagen (Server/Freigabe/Zugangsdaten prüfen)");
    }
    if (auto writable = verifyMountWritable(mountPoint); !writable) {
        (void)systemd::stop(unitName, {.stop = stop});
        removeBackupMountUnit(mountPoint, paths);
        return refuse(502, "Schreibtest fehlgeschlagen: " + writable.error().text(),
                      "Freigabe ist nicht beschreibbar");
    }
    return {};
}

Result<void> unmountBackupShare(const std::string& mountPoint, const BackupMountPaths& paths) {
    if (auto removed = removeBackupMountUnit(mountPoint, paths); !removed) return removed;
    std::error_code ignored;
    std::filesystem::remove(paths.credentials, ignored);
    return {};
}

}  // namespace tamrel::backup
