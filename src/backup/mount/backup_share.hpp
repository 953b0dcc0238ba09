#pragma once

#include <stop_token>
#include <string>

#include "backup/mount/backup_mount.hpp"
#include "core/routes/refusal.hpp"

namespace tamrel::backup {

// Mounts the request's share (type "nfs" or "cifs", server and share trimmed and present, the
// fields safe) at `mountPoint`: the type's mount tool installed when missing, the mount point
// made (0700) below a root-only parent (closeMountParent), a share mounted there before
// unmounted, for CIFS the login written, the unit written, enabled and started, and a probe file
// written and removed. A share that does not mount or refuses writes leaves no unit behind.
// Refusals: 500 the tool's install ("Mount-Werkzeuge konnten nicht installiert werden"), "mkdir
// <path>: …" or closeMountParent's ("Mountpunkt konnte nicht erstellt werden"), the login's
// write ("CIFS-Zugangsdaten konnten nicht gespeichert werden"), the unit's ("Mount-Unit konnte
// nicht geschrieben werden"); 502 what systemctl start said ("Mounten fehlgeschlagen
// (Server/Freigabe/Zugangsdaten prüfen)"), "Schreibtest fehlgeschlagen: …" ("Freigabe ist nicht
// beschreibbar").
Outcome<> mountBackupShare(const BackupMountRequest& request, const std::string& mountPoint,
                           std::stop_token stop, const BackupMountPaths& paths = {});

// Removes the unit of `mountPoint` (which unmounts the share) and the CIFS login. Fails only
// when the unit file cannot be deleted.
Result<void> unmountBackupShare(const std::string& mountPoint, const BackupMountPaths& paths = {});

}  // namespace tamrel::backup
