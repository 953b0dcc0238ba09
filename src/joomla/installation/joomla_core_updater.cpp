/*
 * Updates the core of a Joomla installation through its command line and saves the database
 * beforehand. The update check comes first and can end the call early; otherwise the snapshot is
 * taken, then the update runs, then the version is read again for the answer. Only a failed update
 * command becomes a refusal, while failures of the check or the snapshot let the work go on.
 */
#include "joomla/installation/joomla_core_updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "core/fs/sys_error.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/host/user_account.hpp"
#include "core/log/log.hpp"
#include "joomla/site/joomla_cli.hpp"
#include "joomla/site/joomla_config.hpp"
#include "joomla/site/joomla_db.hpp"
#include "joomla/site/joomla_tables.hpp"
#include "wordpress/database/wp_private_export.hpp"
#include "wordpress/updates/wp_snapshots.hpp"

namespace tamrel::joomla {

namespace {

// Gives the snapshot `name` in root's own snapshot directory to the customer, on the file's own
// handle (root alone can change what the directory holds).
Result<void> giveSnapshotToCustomer(int dirFd, const std::string& path, const std::string& name,
                                    const std::string& user) {
    auto account = host::lookupUserAccount(user);
    if (!account) return std::unexpected(account.error());
    // Opened relative to the directory handle and without following a link, so the owner change
    // below applies to the very file opened here, even if the path were to lead elsewhere by then.
    fs::UniqueFd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(fs::sysError("open", path, errno));
    if (::fchown(fd.get(), account->uid, account->gid) != 0) {
        return std::unexpected(fs::sysError("chown", path, errno));
    }
    return {};
}

// The installation's database, dumped with the installation's own account, compressed into the
// customer's ".joomla-snapshots" (root's, 0700); only the newest snapshot stays. Best effort:
// nothing here fails the update.
void snapshotJoomlaDatabase(const JoomlaSite& site) {
    auto config = parseJoomlaConfig(site);
    // Without a readable configuration or a database name there is nothing to dump, and the update
    // goes on without a snapshot.
    if (!config || config->db().empty()) return;
    fs::UniqueFd homeFd(::open(site.home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!homeFd) return;
    auto dir =
        wordpress::openSnapshotDir(homeFd.get(), site.home, wordpress::joomlaSnapshotDirName);
    if (!dir) {
        logWarn("joomla snapshot directory refused", {{"error", dir.error()}});
        return;
    }
    const std::string dirPath = site.home + "/" + wordpress::joomlaSnapshotDirName;
    // The stamp runs from year down to second, so updates started in different seconds normally
    // get file names of their own.
    const std::string name = std::string(wordpress::coreSnapshotPrefix) +
                             wordpress::wpLocalStamp("%Y%m%d-%H%M%S") + ".sql.gz";
    if (auto db = JoomlaDB::open(*config)) {
        // The dump is handed to the writer piece by piece through the sink, so this function never
        // holds the whole database as one string.
        auto written = wordpress::writeGzipSnapshot(
            dir->get(), dirPath, name, [&](const std::function<bool(std::string_view)>& sink) {
                return db->dump(config->db(), sink);
            });
        // The customer gets the file only after it was written successfully; a failed owner change
        // is ignored like the other snapshot failures.
        if (written)
            (void)giveSnapshotToCustomer(dir->get(), dirPath + "/" + name, name, site.user);
    }
    // One file with this prefix is kept, so a new dump takes the place of the one before it.
    wordpress::pruneSnapshots(dir->get(), wordpress::coreSnapshotPrefix, 1);
}

}  // namespace

Outcome<JoomlaCoreUpdate> updateJoomlaCore(const JoomlaSite& site) {
    // Only a check that ran and answered false skips the update. If the command fails, the update
    // is tried anyway.
    if (auto checked = joomlaCLI(site, {"core:check-updates", "--format=json"})) {
        if (coreUpdateAnnounced(*checked) == false) {
            return JoomlaCoreUpdate{.joomlaVersion = getJoomlaVersion(site),
                                    .output = "Joomla is already up to date",
                                    .alreadyCurrent = true};
        }
    }
    // Has to come before the update command, or the dump would hold the database as the update
    // left it.
    snapshotJoomlaDatabase(site);
    auto updated = joomlaCLI(site, {"core:update", "--format=json"});
    if (!updated) return refuse(500, updated.error().text(), "Core-Update fehlgeschlagen");
    JoomlaCoreUpdate done{.joomlaVersion = getJoomlaVersion(site), .output = std::move(*updated)};
    logInfo("joomla core updated", {{"path", site.dir}, {"new_version", done.joomlaVersion}});
    return done;
}

}  // namespace tamrel::joomla
