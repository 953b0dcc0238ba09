/*
 * Publishes a staging copy over the live site as one ordered run: backup, site offline, files,
 * database, finish. What differs per CMS comes in as callbacks. Nothing is restored from the
 * backup here; its path goes to the log and to the caller when the push succeeds.
 */
#include "staging/cms/cms_live_push.hpp"

#include "core/log/log.hpp"
#include "staging/home/staging_files.hpp"
#include "wordpress/database/wp_private_export.hpp"

namespace tamrel::staging {

Outcome<std::string> pushCMSCopyToLive(const CMSLivePush& push, const CMSLivePushSteps& steps,
                                       std::stop_token stop) {
    const DBLimits limits{.stop = stop};
    auto backup = createRootBackupFile(steps.backupStem + wordpress::wpLocalStamp("%Y%m%d%H%M%S"));
    if (!backup) {
        logError("failed to write production backup", {{"error", backup.error()}});
        return refuse(500, backup.error().text(), "Backup-Datei konnte nicht geschrieben werden");
    }
    if (auto dumped = dumpAppDatabase(push.liveDB, limits, backup->fd.get(), backup->path);
        !dumped) {
        logError("production DB backup failed before push-to-live", {{"error", dumped.error()}});
        return refuse(500, dumped.error().text(), "Productions-Backup fehlgeschlagen");
    }
    // Closes the backup file once the dump is complete; backup->path stays usable for the log and
    // the result.
    backup->fd.reset();

    // Until this call a failure leaves the site online, so the refusals above return directly; the
    // ones below must go through failAnswer to bring it back.
    steps.setOffline(true);
    auto failAnswer = [&](const std::string& error, std::string message) {
        steps.setOffline(false);
        return refuse(500, error, std::move(message));
    };
    if (push.syncFiles) {
        if (auto pushed = copyTreeAsCustomer(
                push.user,
                {"-z", "--delete", "--exclude=" + std::string(steps.configFile), "--exclude=.env"},
                push.copyDir, push.liveDir, limits);
            !pushed) {
            return failAnswer("rsync: " + pushed.error().text(),
                              "Datei-Synchronisierung fehlgeschlagen");
        }
    }
    if (push.syncDB) {
        if (auto pushed = copyAppDatabase(push.copyDB, push.liveDB, limits); !pushed) {
            // An error text starting with "dump:" puts the failure on the export of the staging
            // database; any other text is answered as a failed import.
            const bool dumpFailed = pushed.error().text().starts_with("dump:");
            return failAnswer(pushed.error().text(), dumpFailed ? "Staging-DB Export fehlgeschlagen"
                                                                : "DB-Import fehlgeschlagen");
        }
        steps.replaceURLs();
    }
    steps.finish();
    logInfo(steps.completedLog,
            {{"username", push.user}, {"production_path", push.liveDir}, {"backup", backup->path}});
    return backup->path;
}

}  // namespace tamrel::staging
