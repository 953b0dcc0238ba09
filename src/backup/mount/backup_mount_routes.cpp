#include <filesystem>

#include "backup/backup_handler.hpp"
#include "backup/mount/backup_mount.hpp"
#include "core/config/agent_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "ftp/master_ftp_units.hpp"

namespace tamrel::backup {

namespace {

// The mount point: the local backup path, cleaned.
std::string backupMountPoint(const Config& cfg) {
    return fs::cleanPath(cfg.backupLocalPath);
}

}  // namespace

void BackupHandler::BackupMountStatus(http::Context& ctx) const {
    ctx.envelope(200, backupMountStatusData(backupMountPoint(*cfg)), nullptr, "OK");
}

void BackupHandler::ApplyBackupMount(http::Context& ctx) const {
    auto bound = ctx.bindJson<BackupMountRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Ungültige Anfrage");
    BackupMountRequest& request = *bound;
    request.Type = text::toLowerAscii(text::trimSpace(request.Type));
    request.Server = std::string(text::trimSpace(request.Server));
    request.Share = std::string(text::trimSpace(request.Share));
    if (request.Type != "nfs" && request.Type != "cifs") {
        return ctx.envelope(400, nullptr, "invalid type", "Typ muss nfs oder cifs sein");
    }
    if (request.Server.empty() || request.Share.empty()) {
        return ctx.envelope(400, nullptr, "missing server/share",
                            "Server und Freigabe sind erforderlich");
    }
    if (!mountFieldsSafe(request)) {
        return ctx.envelope(400, nullptr, "invalid characters", "Ungültige Zeichen in einem Feld");
    }
    if (auto tools = ensureMountTools(ctx.stopToken(), request.Type); !tools) {
        return ctx.envelope(500, nullptr, tools.error().text(),
                            "Mount-Werkzeuge konnten nicht installiert werden");
    }
    const std::string mountPoint = backupMountPoint(*cfg);
    std::error_code made;
    std::filesystem::create_directories(mountPoint, made);
    if (!made) std::filesystem::permissions(mountPoint, std::filesystem::perms(0700), made);
    if (made) {
        return ctx.envelope(500, nullptr, "mkdir " + mountPoint + ": " + made.message(),
                            "Mountpunkt konnte nicht erstellt werden");
    }
    if (isMountpoint(mountPoint)) {
        exec::runChecked({"umount", mountPoint},
                         {.capture = exec::Capture::combined, .stop = ctx.stopToken()});
    }
    const std::string source = mountSource(request.Type, request.Server, request.Share);
    const std::string options = mountOptions(request.Type, request.Options);
    if (request.Type == "cifs") {
        if (auto written = writeCIFSCredentials(request.Username, request.Password); !written) {
            return ctx.envelope(500, nullptr, written.error().text(),
                                "CIFS-Zugangsdaten konnten nicht gespeichert werden");
        }
    }
    if (auto unit = writeBackupMountUnit(mountPoint, source, request.Type, options); !unit) {
        return ctx.envelope(500, nullptr, unit.error().text(),
                            "Mount-Unit konnte nicht geschrieben werden");
    }
    const std::string unitName = ftp::systemdMountUnitName(mountPoint);
    exec::CheckedRun started = systemd::start(unitName, {.stop = ctx.stopToken()});
    if (!started.ok()) {
        removeBackupMountUnit(mountPoint);
        return ctx.envelope(502, nullptr, std::string(started.said()),
                            "Mounten fehlgeschlagen (Server/Freigabe/Zugangsdaten prüfen)");
    }
    if (auto writable = verifyMountWritable(mountPoint); !writable) {
        (void)systemd::stop(unitName, {.stop = ctx.stopToken()});
        removeBackupMountUnit(mountPoint);
        return ctx.envelope(502, nullptr, "Schreibtest fehlgeschlagen: " + writable.error().text(),
                            "Freigabe ist nicht beschreibbar");
    }
    ctx.envelope(200, backupMountStatusData(mountPoint), nullptr, "Netzwerkspeicher gemountet");
}

void BackupHandler::RemoveBackupMount(http::Context& ctx) const {
    const std::string mountPoint = backupMountPoint(*cfg);
    if (auto removed = removeBackupMountUnit(mountPoint); !removed) {
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Mount konnte nicht entfernt werden");
    }
    std::error_code ignored;
    std::filesystem::remove(agentpaths::backupMountCredentials(), ignored);
    ctx.envelope(200, backupMountStatusData(mountPoint), nullptr, "Netzwerkspeicher getrennt");
}

}  // namespace tamrel::backup
