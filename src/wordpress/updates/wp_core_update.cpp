/*
 * Moves WordPress's core forward to the latest release or back to a chosen version, with a
 * database export before either change. An update streams the export through root into a
 * compressed snapshot, whereas a rollback lets wp-cli write a plain file as the customer. Both
 * then replace the core with "--force" and ask wp-cli for the version it now has. Only the
 * replacement itself decides between success and failure.
 */
#include "wordpress/updates/wp_core_update.hpp"

#include <fcntl.h>

#include <functional>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/exec/customer_run.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/log/log.hpp"
#include "wordpress/database/wp_private_export.hpp"
#include "wordpress/updates/wp_snapshots.hpp"

namespace tamrel::wordpress {

namespace {

// "6.4" or "6.4.3": digits, a dot, digits, and at most one more dot and digits.
bool isWPVersion(std::string_view version) {
    int parts = 0;
    for (size_t start = 0;;) {
        size_t dot = version.find('.', start);
        // Without a further dot the length is npos minus `start`, which substr cuts to the end of
        // the text.
        std::string_view part = version.substr(start, dot - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
            return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 2 || parts == 3;
}

// The database of the installation, exported by the customer's wp-cli, compressed into the
// customer's snapshot directory. Returns the snapshot's path; a failure only logs.
std::string snapshotBeforeCoreUpdate(const WPSite& site, std::string_view webRoot) {
    const std::string home = customer::managedCustomerHome(webRoot, site.user);
    const std::string dirPath = home + "/" + wpSnapshotDirName;
    // The stamp runs from year to second in fixed width, so the order of names is the order of
    // time, which pruneSnapshots relies on.
    const std::string name =
        std::string(coreSnapshotPrefix) + wpLocalStamp("%Y%m%d-%H%M%S") + ".sql.gz";
    const std::string path = dirPath + "/" + name;

    // Root opens the home, so a link in its place is refused instead of followed.
    fs::UniqueFd homeFd(::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto dir = homeFd.get() < 0 ? fail("open " + home + ": cannot open home")
                                : openSnapshotDir(homeFd.get(), home, wpSnapshotDirName);
    if (!dir) {
        logWarn("failed to create snapshot dir", {{"error", dir.error()}});
        return path;
    }
    (void)writeGzipSnapshot(dir->get(), dirPath, name,
                            [&](const std::function<bool(std::string_view)>& sink) -> Result<void> {
                                auto ran = wpCLICmd(
                                    site, {"db", "export", "--add-drop-table", "-"},
                                    {.outputSink = sink, .capture = exec::Capture::separate});
                                if (!ran) return std::unexpected(ran.error());
                                // A non-zero exit must become an error here: writeGzipSnapshot
                                // would otherwise put a dump that broke off halfway under the
                                // final name.
                                if (!ran->ok()) return std::unexpected(ran->failure());
                                return {};
                            });
    // Runs after the write, so the previous snapshot is still there while the new one is being
    // made.
    pruneSnapshots(dir->get(), coreSnapshotPrefix, 1);
    return path;
}

}  // namespace

Result<WPCoreUpdate> updateWPCore(const WPSite& site, std::string_view webRoot) {
    // Only a clear "0" ends the work here. If the check itself fails, the update is tried anyway.
    if (auto count = wpCLI(site, {"core", "check-update", "--format=count"});
        count && *count == "0") {
        return WPCoreUpdate{.WPVersion = wpCLI(site, {"core", "version"}).value_or(""),
                            .Output = "WordPress is already up to date",
                            .alreadyCurrent = true};
    }
    std::string snapshot = snapshotBeforeCoreUpdate(site, webRoot);
    auto updated = wpCLI(site, {"core", "update", "--force"});
    if (!updated) return std::unexpected(updated.error());
    // A failed version query leaves the version empty; the update has already succeeded and is not
    // reported as failed for it.
    std::string version = wpCLI(site, {"core", "version"}).value_or("");
    logInfo("wordpress core updated",
            {{"path", site.dir}, {"new_version", version}, {"snapshot", snapshot}});
    return WPCoreUpdate{.WPVersion = std::move(version), .Output = std::move(*updated)};
}

Outcome<WPCoreRollback> rollbackWPCore(const WPSite& site, const std::string& version) {
    // Comes before the export and the update, since the text becomes part of the "--version="
    // argument.
    if (!isWPVersion(version)) {
        return refuse(400, "invalid version format", "Ungültiges Versionsformat (z.B. 6.4.3)");
    }
    std::string backup = wpPrivateExportPath(site.user, "wp_pre_rollback_");
    // The customer's own temporary directory: made by the customer if missing, so it is its own.
    (void)exec::runAsCustomer({.user = site.user}, {"mkdir", "-p", "-m", "0700", "--",
                                                    customer::customerTmpDir(site.user)});
    (void)wpCLI(site, {"db", "export", backup});
    // The one step whose failure ends the rollback; the results of the export before it and the
    // schema update after it are dropped.
    auto updated = wpCLI(site, {"core", "update", "--version=" + version, "--force"});
    if (!updated) return refuse(500, updated.error().text(), "Rollback fehlgeschlagen");
    (void)wpCLI(site, {"core", "update-db"});
    return WPCoreRollback{.Version = wpCLI(site, {"core", "version"}).value_or(""),
                          .BackupFile = std::move(backup)};
}

}  // namespace tamrel::wordpress
