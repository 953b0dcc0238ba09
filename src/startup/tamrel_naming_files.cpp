// The profile and vhost steps of the legacy name migration.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/exec/checked_run.hpp"
#include "core/fs/glob_paths.hpp"
#include "core/fs/read_file.hpp"
#include "core/fs/write_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "core/paths/apparmor_paths.hpp"
#include "core/text/replace_all.hpp"
#include "security/apparmor/apparmor_paths.hpp"
#include "startup/tamrel_naming.hpp"

namespace tamrel::startup {

namespace {

namespace aa = security::apparmor;

// lstat is needed here because a link in the enabled directory may already dangle: once
// migrateLegacyDownloadSite has renamed the file, the old link points nowhere but must still be
// found.
bool namingEntryExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The legacy profile text under its new name.
std::string renamedProfileText(std::string text, const std::string& user) {
    const std::string oldHeader = "profile " + std::string(aa::legacyProfilePrefix) + user;
    const std::string newHeader = "profile " + aa::customerProfileName(user);
    // Only the first header is replaced. A text without it keeps its profile name, and the include
    // below then finds no place either.
    if (size_t at = text.find(oldHeader); at != std::string::npos) {
        text.replace(at, oldHeader.size(), newHeader);
    }
    text = text::replaceAll(std::move(text), "AppArmor profile for Veltrax customer",
                            "AppArmor profile for tamrel customer");
    // The tunables define variables that profile rules may use, and AppArmor wants them ahead of
    // the profile, so the include goes directly before the header. A text that already mentions
    // the file is left as it is, which avoids a second include.
    if (text.find("tunables/global") == std::string::npos) {
        if (size_t at = text.find(newHeader); at != std::string::npos) {
            text.insert(at, "#include <tunables/global>\n\n");
        }
    }
    return text;
}

// The customer profiles under their legacy name, in the profiles' directory.
std::string legacyProfilesGlob() {
    return std::string(apparmor::profilesDir())
        .append("/")
        .append(aa::legacyProfilePrefix)
        .append("*");
}

// "-r" loads a profile or replaces the loaded one, and "-R" unloads it. Both read the profile from
// `path`, so an unload has to run before the file is deleted.
exec::CheckedRun apparmorParser(std::string_view flag, const std::string& path) {
    return exec::runChecked({"apparmor_parser", std::string(flag), path},
                            {.capture = exec::Capture::combined});
}

}  // namespace

// Each profile goes through write, load, unload and delete in that order, and a failure skips to
// the next profile with the legacy file still in place. The count covers only profiles that were
// carried over, not those whose successor already existed.
void migrateLegacyAppArmorProfiles() {
    int count = 0;
    for (const std::string& oldPath : fs::globPaths(legacyProfilesGlob())) {
        const std::string user = std::filesystem::path(oldPath).filename().string().substr(
            aa::legacyProfilePrefix.size());
        const std::string newPath = aa::customerProfilePath(user);
        // An existing file under the new name is taken as a finished migration, so the legacy
        // profile is just unloaded and deleted. The unload may fail when it was not loaded, which
        // changes nothing here.
        if (namingEntryExists(newPath)) {
            (void)apparmorParser("-R", oldPath);
            ::unlink(oldPath.c_str());
            continue;
        }
        auto text = fs::readFile(oldPath);
        if (!text) {
            logWarn("tamrel naming: apparmor read failed",
                    {{"path", oldPath}, {"error", text.error()}});
            continue;
        }
        if (auto written = fs::writeFile(newPath, renamedProfileText(*text, user), {.mode = 0600});
            !written) {
            logWarn("tamrel naming: apparmor write failed",
                    {{"path", newPath}, {"error", written.error()}});
            continue;
        }
        // The legacy profile stays loaded and in place until its successor loads.
        if (exec::CheckedRun loaded = apparmorParser("-r", newPath); !loaded.ok()) {
            // The new file has to go again. If it stayed, the next start would take the branch
            // above and delete the legacy profile although its successor never loaded.
            logWarn("tamrel naming: apparmor load new failed",
                    {{"user", user}, {"output", loaded.said()}, {"error", *loaded.failure}});
            ::unlink(newPath.c_str());
            continue;
        }
        // The successor is loaded by now, so a failed unload is only a debug message and the
        // legacy file is deleted all the same.
        if (exec::CheckedRun unloaded = apparmorParser("-R", oldPath); !unloaded.ok()) {
            logDebug("apparmor unload old returned error (often expected if not loaded)",
                     {{"user", user}, {"output", unloaded.said()}, {"error", *unloaded.failure}});
        }
        ::unlink(oldPath.c_str());
        ++count;
    }
    if (count > 0) logInfo("tamrel naming: apparmor profiles migrated", {{"count", count}});
}

void removeOrphanAppArmorProfiles(const std::string& webRoot) {
    int count = 0;
    for (const std::string& path : fs::globPaths(aa::customerProfilePattern)) {
        const std::string user = std::filesystem::path(path).filename().string().substr(
            aa::customerProfilePrefix.size());
        // Any entry at the customer's place keeps the profile, a link included. With web root
        // "/srv/www" and user "alice" the path tested is "/srv/www/alice".
        if (namingEntryExists(webRoot + "/" + user)) continue;
        (void)apparmorParser("-R", path);
        if (::unlink(path.c_str()) == 0) ++count;
    }
    if (count > 0) logInfo("tamrel naming: removed orphan apparmor profiles", {{"count", count}});
}

void migrateLegacyDownloadSite() {
    const std::string available = nginx::sitesAvailableDir();
    const std::string enabled = nginx::sitesEnabledDir();

    // The download site.
    const std::string getOld = available + "/get-veltrax.conf";
    const std::string getNew = available + "/get-tamrel.conf";
    // When both files exist, nothing is renamed and the old one stays in the available directory;
    // only its link is dealt with below.
    if (namingEntryExists(getOld) && !namingEntryExists(getNew)) {
        if (::rename(getOld.c_str(), getNew.c_str()) != 0) {
            logWarn("tamrel naming: rename nginx site failed",
                    {{"error", std::string(std::strerror(errno))}});
            // The link is left alone after a failed rename, since the new link would point to a
            // file that does not exist.
            return;
        }
        logInfo("tamrel naming: renamed nginx site", {{"old", getOld}, {"new", getNew}});
    }
    // The link is judged apart from the rename, so a run that stopped between the two is completed
    // by the next. Without a link the site was not enabled, and nginx has nothing to reload.
    if (const std::string link = enabled + "/get-veltrax.conf"; namingEntryExists(link)) {
        ::unlink(link.c_str());
        (void)::symlink(getNew.c_str(), (enabled + "/get-tamrel.conf").c_str());
        reloadServiceSafe("nginx");
    }
}

void migrateLegacyPanelSite() {
    const std::string available = nginx::sitesAvailableDir();
    const std::string enabled = nginx::sitesEnabledDir();
    // The panel's own site, under its name from before or after the strict include added
    // ".conf". It becomes the vhost the panel render writes and every reader uses; when that one
    // exists it wins and the legacy files only go.
    const std::vector<std::string> legacyFiles = {available + "/veltrax-sitedesk.conf",
                                                  available + "/veltrax-sitedesk"};
    const std::vector<std::string> legacyLinks = {enabled + "/veltrax-sitedesk.conf",
                                                  enabled + "/veltrax-sitedesk"};
    std::string source;
    for (const std::string& file : legacyFiles) {
        // The first match wins, so the ".conf" file is preferred when both legacy files exist.
        if (source.empty() && namingEntryExists(file)) source = file;
    }
    bool live = false;
    for (const std::string& link : legacyLinks) live = live || namingEntryExists(link);
    // A link alone is enough to go on: with no legacy file to convert, the leftover links are
    // still removed and nginx reloaded.
    if (source.empty() && !live) return;

    const std::string panelAvailable = available + "/tamrel-sitedesk.conf";
    const std::string panelEnabled = nginx::panelVhost();
    // This holds the state before anything is written and is not updated afterwards. The later
    // tests rely on that to tell whether this run created the site.
    bool current = namingEntryExists(panelAvailable) || namingEntryExists(panelEnabled);
    if (!current && !source.empty()) {
        auto text = fs::readFile(source);
        if (!text) {
            logWarn("tamrel naming: nginx-sitedesk read failed", {{"error", text.error()}});
            return;
        }
        const std::string updated =
            text::replaceAll(*text, "/usr/share/veltrax-sitedesk/ui", "/usr/share/tamrel/ui");
        if (auto written = fs::writeFile(panelAvailable, updated, {.mode = 0600}); !written) {
            logWarn("tamrel naming: nginx-sitedesk write failed", {{"error", written.error()}});
            return;
        }
    }
    // A failed read or write has returned before this point, so the legacy site stays enabled
    // until its replacement is on disk. Paths that do not exist make unlink fail without effect.
    for (const std::string& file : legacyFiles) ::unlink(file.c_str());
    for (const std::string& link : legacyLinks) ::unlink(link.c_str());
    if (!current && !source.empty()) {
        (void)::symlink(panelAvailable.c_str(), panelEnabled.c_str());
        logInfo("tamrel naming: renamed nginx sitedesk site", {{"new", panelAvailable}});
    }
    // A legacy site that was enabled is served until nginx reloads.
    if (live || !current) reloadServiceSafe("nginx");
}

}  // namespace tamrel::startup
