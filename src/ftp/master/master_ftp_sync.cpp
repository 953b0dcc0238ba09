/*
 * Compares the sites a request lists with the views that exist on the host and changes just the
 * difference. Checks and the reading of the mount table come first and can refuse the whole
 * request; only after them are views removed, FUSE prepared and new views made. From then on a
 * failure is logged and the remaining views still get their turn. Maps and sets keyed by mount
 * point tie the steps together, so the key built from home and domain must match the paths found
 * in the mount table and the units.
 */
#include "ftp/master/master_ftp_sync.hpp"

#include <filesystem>
#include <map>
#include <set>

#include "core/customer/customer_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/config_value.hpp"
#include "ftp/master/make_directories.hpp"
#include "ftp/master_views/bindfs_mounts.hpp"
#include "ftp/master_views/fuse_conf.hpp"
#include "ftp/master_views/master_ftp_units.hpp"
#include "ftp/master_views/master_ftp_view_removal.hpp"
#include "ftp/master_views/master_ftp_views.hpp"

namespace tamrel::ftp {

namespace {

// One view the panel wants: the site's user and its cleaned web root.
struct WantedView {
    std::string user;
    std::string webRoot;
};

// The views `sites` ask for below `home` (mount point → view), or the refusal of the first site
// that fails its check.
Outcome<std::map<std::string, WantedView>> wantedViews(
    const std::vector<WantedMasterFTPSite>& sites, const std::string& home) {
    std::map<std::string, WantedView> wanted;
    for (const WantedMasterFTPSite& site : sites) {
        // The domain becomes a name below the home and so part of a mount point, which is why it
        // must fit its pattern before it is joined to a path.
        if (!patterns::matches(patterns::masterFTPDomainPattern(), site.domain)) {
            return refuse(400, "invalid domain: " + site.domain, "Domain ungültig");
        }
        if (!patterns::matches(patterns::customerUsernamePattern(), site.user)) {
            return refuse(400, "invalid site user: " + site.user, "Site-User ungültig");
        }
        // The slash added to the root keeps a sibling such as /var/www/customers2 from passing as
        // a prefix match. The raw text is searched for \"..\" as well, so a path that climbs is
        // refused even when its cleaned form lies inside the root. The last test matters because
        // the path is later written into a systemd unit.
        bool textOk =
            fs::cleanPath(site.webroot)
                .starts_with(std::string(customer::fixedCustomersRoot) + "/") &&
            site.webroot.find("..") == std::string::npos &&
            text::checkConfigValue("webroot", site.webroot, text::ConfigSyntax::systemdUnit,
                                   text::ValueForm::text);
        // checkViewSource runs only on text that passed the tests above; otherwise a ready-made
        // error takes its place, so both cases share one refusal.
        auto source = textOk ? checkViewSource(site.webroot, site.user, true)
                             : Result<std::string>(fail("outside /var/www/customers/"));
        if (!source) {
            logWarn("master-ftp: webroot refused",
                    {{"webroot", site.webroot}, {"error", source.error()}});
            return refuse(400, "invalid webroot: " + site.webroot, "Webroot-Pfad ungültig");
        }
        // The mount point is the key, so a domain listed twice gives one view and the later entry
        // wins: two entries for example.com count as 1.
        wanted[fs::joinClean(home, site.domain)] = WantedView{site.user, *source};
    }
    return wanted;
}

// Makes one view: mount point, unit, start. The web root is checked once more right before the
// unit is written, since the customer may have changed the tree since the request was checked.
void addView(const std::string& mountPoint, const WantedView& view, const std::string& masterUser,
             const MasterFTPPaths& paths) {
    if (auto made = makeDirectories(mountPoint); !made) {
        logWarn("master-ftp: mkdir mountpoint failed",
                {{"mp", mountPoint}, {"error", made.error()}});
        return;
    }
    // While something is mounted here, the path names the mounted tree and not the directory
    // beneath it. It is therefore taken down before the mount point is given to the site's user.
    if (stillMounted(mountPoint, paths.mounts)) (void)unmountBindfs(mountPoint);
    // Only success or failure counts here; the unit gets the path stored when the request was
    // checked.
    if (auto source = checkViewSource(view.webRoot, view.user, false); !source) {
        logWarn("master-ftp: webroot refused", {{"mp", mountPoint}, {"error", source.error()}});
        return;
    }
    if (auto given = giveMountPointToSiteUser(mountPoint, view.user, paths.subscriptions); !given) {
        logWarn("master-ftp: mount point not given to the site's user",
                {{"mp", mountPoint}, {"error", given.error()}});
        return;
    }
    if (auto written =
            writeMasterFTPMountUnit(mountPoint, view.webRoot, view.user, masterUser, paths.units);
        !written) {
        logWarn("master-ftp: persist mount unit failed",
                {{"mp", mountPoint}, {"error", written.error()}});
        return;
    }
    // systemd requires a mount unit to be named after its mount point, so the name is derived:
    // /var/www/subscriptions/7/example.com becomes var-www-subscriptions-7-example.com.mount.
    std::string unit = systemdMountUnitName(mountPoint);
    // A failed start leaves the unit in place. The next sync that still lists the site finds it
    // unmounted and goes through addView again.
    if (exec::CheckedRun started = systemd::start(unit); !started.ok()) {
        logWarn("master-ftp: systemctl start failed",
                {{"unit", unit}, {"output", started.said()}, {"error", *started.failure}});
    }
}

}  // namespace

Outcome<MasterFTPSyncAnswer> syncMasterFTPViews(const std::string& subId,
                                                const std::vector<WantedMasterFTPSite>& sites,
                                                const MasterFTPPaths& paths) {
    std::string home = masterFTPHome(subId, paths.subscriptions);
    // symlink_status does not follow a link, so this asks whether the name itself exists, not what
    // it may point to.
    if (std::error_code ec; !std::filesystem::exists(std::filesystem::symlink_status(home, ec))) {
        return refuse(404, "master-ftp home missing — run Setup first",
                      "Master-FTP-Home nicht vorhanden");
    }
    if (!exec::lookPath("bindfs")) {
        return refuse(500, "bindfs not installed",
                      "bindfs fehlt auf dem Server — Paket installieren");
    }
    // The whole list is checked before the first removal, so one bad site leaves the existing
    // views as they are.
    auto wanted = wantedViews(sites, home);
    if (!wanted) return std::unexpected(std::move(wanted.error()));

    auto mounted = listMasterFTPMounts(home, paths.mounts);
    if (!mounted) {
        logError("master-ftp: cannot list current mounts", {{"error", mounted.error()}});
        return refuse(500, mounted.error().text(), "Mount-Status unlesbar");
    }
    // Mounted points and points with a unit are joined, since either can exist alone: a view whose
    // start failed has a unit but no mount.
    std::set<std::string> present;
    for (const auto& [mountPoint, source] : *mounted) present.insert(mountPoint);
    for (const auto& [mountPoint, unit] : masterFTPMountUnitsUnder(home, paths.units)) {
        present.insert(mountPoint);
    }

    for (const std::string& mountPoint : present) {
        if (wanted->contains(mountPoint)) continue;
        removeMasterFTPView(mountPoint, mounted->contains(mountPoint), "master-ftp: unmount failed",
                            paths);
    }
    std::string masterUser = masterFTPUser(subId);
    // FUSE lets a mount made by an ordinary user admit other accounts only when its configuration
    // allows it, so this precedes the first start. An empty list mounts nothing and skips it.
    if (!wanted->empty()) {
        if (auto allowed = ensureFuseUserAllowOther(paths.fuseConf); !allowed) {
            logWarn("master-ftp: views cannot admit their master accounts",
                    {{"error", allowed.error()}});
        }
    }
    // With a mounted, b known only by its unit, and b and c wanted, a has been removed above and b
    // and c are added here. A wanted view that is already mounted is not remounted.
    for (const auto& [mountPoint, view] : *wanted) {
        if (mounted->contains(mountPoint)) continue;
        addView(mountPoint, view, masterUser, paths);
    }
    logInfo("master-ftp: sync complete", {{"sub_id", subId}, {"sites", wanted->size()}});
    // The number is that of the distinct views wanted; one whose addView gave up with a log entry
    // is counted too.
    return MasterFTPSyncAnswer{.mounts = wanted->size()};
}

}  // namespace tamrel::ftp
