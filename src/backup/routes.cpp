/*
 * Binds the HTTP paths for backups, recovery and the rsync pull to handler methods. One shared
 * handler object serves all routes of its group, and it is const, so requests share no state that
 * a route could change through it. The backup and recovery handlers keep a pointer to the
 * configuration in `setup`, which therefore has to outlive them.
 */
#include "backup/routes.hpp"

#include <memory>

#include "backup/backup_handler.hpp"
#include "backup/dr/recovery_handler.hpp"
#include "backup/rsync/rsync_handler.hpp"

#include "core/routes/route_binding.hpp"
#include "core/routes/route_setup.hpp"

namespace tamrel::backup {

void registerBackupRoutes(RouteSetup& setup) {
    auto handler = std::make_shared<const BackupHandler>(BackupHandler{.cfg = &setup.cfg});
    http::RouteGroup& api = setup.api;
    // Registered on `api` itself, so its path does not get the "/backup" prefix; its handler is
    // built without the configuration.
    api.post("/system/rsync", on(std::make_shared<const RsyncHandler>(), &RsyncHandler::Rsync));

    auto backup = api.group("/backup");
    backup.post("/test", on(handler, &BackupHandler::TestConnection));
    backup.get("/sftp-pubkey", on(handler, &BackupHandler::SFTPPubkey));
    backup.get("/local-mount", on(handler, &BackupHandler::BackupMountStatus));
    backup.post("/local-mount", on(handler, &BackupHandler::ApplyBackupMount));
    backup.del("/local-mount", on(handler, &BackupHandler::RemoveBackupMount));
    backup.post("/run", on(handler, &BackupHandler::Run));
    backup.post("/start", on(handler, &BackupHandler::Start));
    backup.get("/status/:token", on(handler, &BackupHandler::Status));
    // The user name stands where other routes have a fixed word. "/status/:token" has the same
    // two-part shape, but it is a GET and these are POSTs, so the two do not compete for a
    // request.
    backup.post("/:username/restore", on(handler, &BackupHandler::Restore));
    backup.post("/:username/snapshots", on(handler, &BackupHandler::Snapshots));
    backup.post("/:username/forget", on(handler, &BackupHandler::ForgetSnapshot));
    backup.post("/:username/browse", on(handler, &BackupHandler::Browse));

    // A group of its own beside "/backup": "/state" here ends up as "/recovery/state" below the
    // prefix of `api`.
    auto recovery = api.group("/recovery");
    auto recoveryHandler =
        std::make_shared<const dr::RecoveryHandler>(dr::RecoveryHandler{.cfg = &setup.cfg});
    recovery.post("/list-snapshots", on(recoveryHandler, &dr::RecoveryHandler::ListSnapshots));
    recovery.post("/preview", on(recoveryHandler, &dr::RecoveryHandler::Preview));
    recovery.post("/restore-panel", on(recoveryHandler, &dr::RecoveryHandler::RestorePanel));
    recovery.post("/restore-node", on(recoveryHandler, &dr::RecoveryHandler::RestoreNode));
    recovery.get("/state", on(recoveryHandler, &dr::RecoveryHandler::State));
}

}  // namespace tamrel::backup
