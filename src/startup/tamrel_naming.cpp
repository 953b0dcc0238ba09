/*
 * Carries a host over from its legacy veltrax names to the tamrel ones, one step per kind of file,
 * and clears out what the old name left behind. RunTamrelNamingMigration calls the steps in a
 * fixed order and uses no step's result, so a failure is at most logged and the next step still
 * runs. No record of a finished step is kept: the steps look at the disk, and find nothing to move
 * once the legacy paths are gone. Plain renames go through migrateSimpleFile, while steps that
 * edit text, drop links or drive dpkg have functions of their own. A new file that is already
 * there is not overwritten.
 */
#include "startup/tamrel_naming.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/apt/apt_paths.hpp"
#include "core/customer/customer_paths.hpp"
#include "core/dovecot/dovecot_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_file.hpp"
#include "core/host/host_paths.hpp"
#include "core/host/known_hosts.hpp"
#include "core/log/log.hpp"
#include "core/paths/fail2ban_paths.hpp"
#include "core/paths/phpmyadmin_paths.hpp"
#include "core/paths/sysctl_paths.hpp"
#include "core/postgres/postgres_paths.hpp"
#include "core/proftpd/proftpd_paths.hpp"
#include "core/sshd/sshd_paths.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/systemd/systemd_paths.hpp"
#include "core/text/replace_all.hpp"
#include "core/text/trim_space.hpp"
#include "roles/updates/update_paths.hpp"

namespace tamrel::startup {

namespace {

namespace stdfs = std::filesystem;

// Whether anything is at `path`, a link counting even when it points nowhere.
bool namingPathPresent(const std::string& path) {
    struct stat st {};
    // Every lstat failure counts as absent, a directory that cannot be searched as much as a
    // missing file.
    return ::lstat(path.c_str(), &st) == 0;
}

// A path that is already gone counts as success, so callers that want to log a real removal check
// for presence first. A link is removed itself, not its target.
Result<void> removeNamingEntry(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(fs::sysError("remove", path, errno));
    return {};
}

// rename(2) silently replaces an existing target, so callers must have checked that `to` is
// absent. It also fails when the two paths lie on different file systems.
Result<void> renameNamingEntry(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return std::unexpected(fs::sysError("rename", from, errno));
    return {};
}

std::string fileNameOf(const std::string& path) {
    return stdfs::path(path).filename().string();
}

// The legacy names are data of this migration; the directories they lie in are the services'.
std::string inDir(std::string_view dir, std::string_view name) {
    return std::string(dir).append("/").append(name);
}

// Steps 3: the tuning file of every PostgreSQL cluster.
void migratePostgresTuning() {
    for (const std::string& oldPath :
         fs::globPaths(inDir(postgres::mainClusterConfDirsGlob(), "99-veltrax-performance.conf"))) {
        std::string newPath = oldPath;
        // Only the last match is replaced, which is the file name even if a directory above has a
        // similar one: "99-veltrax-performance.conf" loses its first 11 characters and becomes
        // "99-tamrel-performance.conf".
        newPath.replace(newPath.rfind("99-veltrax-"), 11, "99-tamrel-");
        if (migrateSimpleFile(oldPath, newPath)) (void)systemd::reload("postgresql");
    }
}

// Step 9.
void migrateLegacyCronFiles() {
    constexpr std::string_view prefix = "veltrax-cron-";
    for (const std::string& oldPath : fs::globPaths(inDir(host::cronDropInDir, "veltrax-cron-*"))) {
        const std::string name = fileNameOf(oldPath);
        // The part after the 13-character prefix is kept, so "veltrax-cron-backup" becomes
        // "tamrel-cron-backup". No unit is passed, so no reload follows.
        migrateSimpleFile(oldPath,
                          inDir(host::cronDropInDir, "tamrel-cron-" + name.substr(prefix.size())));
    }
}

// Step 10.
void migrateSSHDropIn() {
    const std::string oldPath = inDir(sshd::sshdDropInDir, "veltrax.conf");
    const std::string newPath = sshd::sshdDropInPath;
    if (!namingPathPresent(oldPath)) return;
    // The current drop-in wins. This is also where a run ends up that stopped between writing the
    // new file and removing the old one.
    if (namingPathPresent(newPath)) {
        (void)removeNamingEntry(oldPath);
        return;
    }
    auto text = fs::readFile(oldPath);
    if (!text) {
        logWarn("tamrel naming: ssh config read failed", {{"error", text.error()}});
        return;
    }
    // The text changes along with the name, so this step reads, writes and then removes instead of
    // renaming. The legacy file goes only after the write has succeeded; a failed read or write
    // leaves it for another try.
    const std::string updated =
        text::replaceAll(*text, "Managed by Veltrax Sitedesk", "Managed by tamrel Sitedesk");
    if (auto written = fs::writeFile(newPath, updated, {.mode = 0600}); !written) {
        logWarn("tamrel naming: ssh config write failed", {{"error", written.error()}});
        return;
    }
    (void)removeNamingEntry(oldPath);
    logInfo("tamrel naming: renamed ssh drop-in", {{"new", newPath}});
    reloadServiceSafe("ssh");
}

// Step 12.
void removeLegacyAptKeyring() {
    const std::string path = inDir(apt::trustedKeyringsDir(), "veltrax.gpg");
    // removeNamingEntry accepts a missing file, so without this check every start would log a
    // removal.
    if (!namingPathPresent(path)) return;
    if (auto removed = removeNamingEntry(path); !removed) {
        logWarn("tamrel naming: delete legacy apt gpg failed", {{"error", removed.error()}});
        return;
    }
    logInfo("tamrel naming: removed legacy apt gpg keyring", {{"path", path}});
}

// Step 14: links only; a regular file at one of these paths is someone's own.
void removeLegacyUnitLinks() {
    const std::string links[] = {
        systemd::unitFile("veltrax-api.service"),
        systemd::unitFile("veltrax-agent.service"),
        systemd::unitFile("multi-user.target.wants/veltrax-api.service"),
        systemd::unitFile("multi-user.target.wants/veltrax-agent.service"),
        "/usr/bin/veltrax-api",
        "/usr/bin/veltrax-agent",
    };
    int count = 0;
    for (const std::string& link : links) {
        struct stat st {};
        // lstat looks at the link itself, so a link whose target is gone is still recognised and
        // removed.
        if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        if (::unlink(link.c_str()) == 0) ++count;
    }
    // systemd reads its unit directories again only when at least one link went.
    if (count == 0) return;
    (void)systemd::daemonReload();
    logInfo("tamrel naming: removed legacy backwards-compat symlinks", {{"count", count}});
}

// Step 15.
void migrateKnownHosts() {
    const std::string legacyDir = "/var/lib/veltrax-agent";
    const std::string oldPath = legacyDir + "/known_hosts";
    // Both conditions matter, since the rename would replace the host keys already collected at
    // the new path. When both files exist, the legacy one stays where it is.
    if (namingPathPresent(oldPath) && !namingPathPresent(host::knownHostsPath)) {
        if (auto moved = renameNamingEntry(oldPath, host::knownHostsPath); !moved) {
            logWarn("tamrel naming: known_hosts move failed", {{"error", moved.error()}});
        } else {
            logInfo("tamrel naming: moved agent known_hosts",
                    {{"old", oldPath}, {"new", host::knownHostsPath}});
        }
    }
    std::error_code ec;
    // A missing directory sets `ec` and is skipped. One that still holds something, such as a
    // known_hosts that was not moved, is kept.
    if (stdfs::is_empty(legacyDir, ec) && !ec) ::rmdir(legacyDir.c_str());
}

// Step 17: only a package removed with its configuration left ("rc") is purged.
void purgeResidualSitedeskPackage() {
    exec::CheckedRun listed = exec::runChecked({"dpkg", "-l", "veltrax-sitedesk"});
    // dpkg -l prints its header lines first, so the package's own line always follows a newline
    // and begins with its state. An installed package shows "ii" and is left alone; an unknown one
    // makes dpkg fail and ends the step here.
    if (!listed.ok() || listed.result.out.find("\nrc ") == std::string::npos) return;
    exec::CheckedRun purged = exec::runChecked({"dpkg", "--purge", "veltrax-sitedesk"},
                                               {.capture = exec::Capture::combined});
    if (!purged.ok()) {
        logWarn("tamrel naming: dpkg purge veltrax-sitedesk failed",
                {{"output", text::trimSpace(purged.result.out)}, {"error", *purged.failure}});
        return;
    }
    logInfo("tamrel naming: purged residual veltrax-sitedesk package");
    // removeLegacyAptArchives clears the same pattern later whether or not anything was purged, so
    // its count covers only what is left after this loop.
    for (const std::string& deb : fs::globPaths("/var/cache/apt/archives/veltrax-*.deb")) {
        (void)removeNamingEntry(deb);
    }
}

// Step 18.
void removeLegacyLetsencryptBackups() {
    int count = 0;
    std::error_code ec;
    // With `ec` given, a missing backups directory yields an empty loop instead of an exception.
    // The inner iterator does the same for an entry that is not a directory.
    for (const auto& dir : stdfs::directory_iterator("/var/lib/letsencrypt/backups", ec)) {
        std::error_code inner;
        for (const auto& entry : stdfs::directory_iterator(dir.path(), inner)) {
            if (!entry.path().filename().string().starts_with("veltrax-")) continue;
            // One removal: a directory that is not empty stays.
            if (::remove(entry.path().c_str()) == 0) ++count;
        }
    }
    if (count > 0) {
        logInfo("tamrel naming: removed legacy letsencrypt backup files", {{"count", count}});
    }
}

// Step 19.
void removeLegacyAptArchives() {
    int count = 0;
    for (const std::string& deb : fs::globPaths("/var/cache/apt/archives/veltrax-*.deb")) {
        // The Result is true when the file is gone afterwards, so archives that could not be
        // removed are not counted.
        if (removeNamingEntry(deb)) ++count;
    }
    if (count > 0)
        logInfo("tamrel naming: cleaned legacy apt cache .deb files", {{"count", count}});
}

// Step 20: the legacy cache, which holds the site screenshots, is emptied at every start.
void clearLegacyCaches() {
    const std::string cache = "/var/cache/veltrax";
    // The debug line needs both a reported success and an lstat that finds nothing at the path any
    // more.
    if (fs::removeTreeBeneath("/var/cache", cache) && !namingPathPresent(cache)) {
        logDebug("tamrel naming: /var/cache/veltrax cleared");
    }
    // Only the veltrax-sitedesk entry inside each stale-config backup is removed; the rest of that
    // backup stays.
    for (const std::string& stale :
         fs::globPaths("/var/backups/tamrel-stale-config-*/veltrax-sitedesk")) {
        (void)fs::removeTreeBeneath("/var/backups", stale);
    }
}

}  // namespace

// A failed reload becomes a warning with the command's output and is not passed back, so a service
// that is absent or stopped does not hold up the migration. `failure` is dereferenced only on the
// failed path.
void reloadServiceSafe(std::string_view unit) {
    exec::CheckedRun reloaded = systemd::reload(unit);
    if (!reloaded.ok()) {
        logWarn("tamrel naming: service reload failed",
                {{"unit", unit}, {"output", reloaded.said()}, {"error", *reloaded.failure}});
        return;
    }
    logInfo("tamrel naming: service reloaded", {{"unit", unit}});
}

// False covers four outcomes: no legacy file, a failed rename, a stale file removed, and a stale
// file that could not be removed. Only true means that the service's files changed place, which is
// what migratePostgresTuning reloads on.
bool migrateSimpleFile(const std::string& oldPath, const std::string& newPath,
                       std::optional<std::string_view> unit) {
    if (!namingPathPresent(oldPath)) return false;
    // The check has to come before the rename, which would otherwise overwrite the new file with
    // the legacy one.
    if (!namingPathPresent(newPath)) {
        if (auto renamed = renameNamingEntry(oldPath, newPath); !renamed) {
            logWarn("tamrel naming: rename failed",
                    {{"old", oldPath}, {"new", newPath}, {"error", renamed.error()}});
            return false;
        }
        logInfo("tamrel naming: renamed", {{"old", oldPath}, {"new", newPath}});
        if (unit) reloadServiceSafe(*unit);
        return true;
    }
    if (auto removed = removeNamingEntry(oldPath); !removed) {
        logWarn("tamrel naming: cannot remove stale old file",
                {{"path", oldPath}, {"error", removed.error()}});
    } else {
        logInfo("tamrel naming: removed stale old file (new name already present)",
                {{"old", oldPath}, {"new", newPath}});
    }
    return false;
}

void RunTamrelNamingMigration(const Config& cfg) {
    migrateSimpleFile(inDir(host::sudoersDropInDir, "veltrax-wg"),
                      inDir(host::sudoersDropInDir, "tamrel-wg"));
    migrateSimpleFile(inDir(apt::confDir(), "51veltrax-auto-updates"),
                      roles::autoUpdatesSnippetPath);
    migratePostgresTuning();
    migrateSimpleFile(inDir(proftpd::confDir(), "00-veltrax-chroot.conf"), proftpd::chrootConf(),
                      "proftpd");
    migrateSimpleFile(inDir(dovecot::confDir(), "11-sni-veltrax.conf"), dovecot::sniConf(),
                      "dovecot");
    // The panel jail's first name, moved to its second; the firewall's start-up moves that on to
    // the present one.
    migrateSimpleFile(inDir(fail2ban::jailDir(), "veltrax-panel.conf"),
                      fail2ban::legacyPanelJails(), "fail2ban");
    migrateLegacyDownloadSite();
    migrateLegacyAppArmorProfiles();
    migrateLegacyCronFiles();
    migrateSSHDropIn();
    migrateSimpleFile(inDir(phpmyadmin::confDir(), "veltrax-signon.php"),
                      inDir(phpmyadmin::confDir(), "tamrel-signon.php"));
    removeLegacyAptKeyring();
    migrateSimpleFile(inDir(sysctl::dropInDir(), "99-veltrax-sitedesk.conf"),
                      inDir(sysctl::dropInDir(), "99-tamrel-sitedesk.conf"));
    migrateSimpleFile(inDir(host::limitsDropInDir, "99-veltrax-sitedesk.conf"),
                      inDir(host::limitsDropInDir, "99-tamrel-sitedesk.conf"));
    removeLegacyUnitLinks();
    migrateKnownHosts();
    migrateLegacyPanelSite();
    // Purging deletes the configuration files dpkg still knows for the package, so it follows the
    // steps that carry legacy files to their new names. Run earlier, it could delete a file before
    // it was moved.
    purgeResidualSitedeskPackage();
    removeLegacyLetsencryptBackups();
    removeLegacyAptArchives();
    clearLegacyCaches();
    // An empty web root must not get through: the lookup for a user "alice" would become "/alice",
    // and nearly every customer would seem to have no home. The step also has to follow
    // migrateLegacyAppArmorProfiles, so that profiles renamed in this run are checked too.
    removeOrphanAppArmorProfiles(cfg.webRoot.empty() ? customer::fixedCustomersRoot : cfg.webRoot);
}

}  // namespace tamrel::startup
