/*
 * Carries out a push to live and writes the HTTP answer itself on every path, so a caller must not
 * answer again. The dump of the live database has to succeed before the site goes offline. After
 * that the files and the database are copied as asked, and the backup's path is part of the
 * success answer.
 */
#include "staging/cms_live_push.hpp"

#include "core/log/log.hpp"
#include "staging/staging_files.hpp"
#include "wordpress/wp_private_export.hpp"

namespace tamrel::staging {

void pushCMSCopyToLive(http::Context& ctx, const CMSLivePush& push, const CMSLivePushSteps& steps) {
    // The request's stop token travels in these limits to the dump, the file copy and the database
    // copy.
    const DBLimits limits{.stop = ctx.stopToken()};
    auto backup = createRootBackupFile(std::string(steps.backupStem) +
                                       wordpress::wpLocalStamp("%Y%m%d%H%M%S"));
    if (!backup) {
        logError("failed to write production backup", {{"error", backup.error()}});
        return ctx.envelope(500, nullptr, backup.error().text(),
                            "Backup-Datei konnte nicht geschrieben werden");
    }
    if (auto dumped = dumpAppDatabase(push.liveDB, limits, backup->fd.get(), backup->path);
        !dumped) {
        logError("production DB backup failed before push-to-live", {{"error", dumped.error()}});
        return ctx.envelope(500, nullptr, dumped.error().text(),
                            "Productions-Backup fehlgeschlagen");
    }
    backup->fd.reset();

    steps.setOffline(true);
    // Meant for failures after setOffline(true): it brings the site back before answering. Files
    // already copied stay in place when the database copy then fails.
    auto failAnswer = [&](const std::string& error, std::string_view message) {
        steps.setOffline(false);
        ctx.envelope(500, nullptr, error, message);
    };
    if (push.syncFiles) {
        // --delete removes live files the staging copy lacks. rsync also spares excluded names
        // from that deletion, so the live configuration file and ".env" are neither overwritten
        // nor lost.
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
            const bool dumpFailed = pushed.error().text().starts_with("dump:");
            return failAnswer(pushed.error().text(), dumpFailed ? "Staging-DB Export fehlgeschlagen"
                                                                : "DB-Import fehlgeschlagen");
        }
        // Needed only after a database copy, which brings the staging URLs along; a push of files
        // alone leaves the URLs as they are.
        steps.replaceURLs();
    }
    steps.finish();
    logInfo(steps.completedLog,
            {{"username", push.user}, {"production_path", push.liveDir}, {"backup", backup->path}});
    ctx.envelope(200, Json{{"backup_path", backup->path}}, nullptr,
                 "Staging erfolgreich auf Live übertragen");
}

}  // namespace tamrel::staging
