#pragma once

#include <stop_token>
#include <string>

#include "backup/mount/backup_mount.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup {

// Mounts the request's share (type "nfs" or "cifs", server and share trimmed and present, the
// fields safe) for the backup path `backupPath` (the setting, cleaned): the path checked
// (checkBackupPath), the type's mount tool installed when missing, the share's mount point made
// in the agent's root-only folder, a share an earlier set-up mounted at the path itself removed,
// one mounted at the share's mount point unmounted, the path made a link to it, for CIFS the login
// written, the unit written, enabled and started, and a probe file written and removed through
// the path. A share that does not mount or refuses writes leaves no unit and no link behind.
// Refusals: 400 checkBackupPath's or linkBackupPath's ("BACKUP_LOCAL_PATH kann die Freigabe
// nicht aufnehmen"); 500 the tool's install ("Mount-Werkzeuge konnten nicht installiert
// werden"), the folder's or the link's ("Mountpunkt konnte nicht erstellt werden"), the login's
// write ("CIFS-Zugangsdaten konnten nicht gespeichert werden"), the unit's ("Mount-Unit konnte
// nicht geschrieben werden"); 502 what systemctl start said ("Mounten fehlgeschlagen
// (Server/Freigabe/Zugangsdaten prüfen)"), "Schreibtest fehlgeschlagen: …" ("Freigabe ist nicht
// beschreibbar").
Outcome<> mountBackupShare(const BackupMountRequest& request, const std::string& backupPath,
                           std::stop_token stop, const BackupMountPaths& paths = {});

// Removes the share's unit (which unmounts it), a unit an earlier set-up wrote for the backup
// path itself, the path's link to the share and the CIFS login. Fails only when a unit file
// cannot be deleted.
Result<void> unmountBackupShare(const std::string& backupPath, const BackupMountPaths& paths = {});

}  // namespace tamrel::backup
