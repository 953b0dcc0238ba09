/*
 * Serves the master FTP requests and does their host work in the handlers themselves. Setup makes
 * the account and its root-owned home, Sync removes and adds views until they match the requested
 * sites, and Teardown takes the views away before account and home. Nothing is remembered between
 * requests: mounts, units and the account are looked up each time. Sync needs the home that Setup
 * makes. Failures while removing or adding a single view are logged, while those that block the
 * whole request end it with an error envelope.
 */
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/customer/customer_paths.hpp"
#include "core/exec/checked_run.hpp"
#include "core/exec/run.hpp"
#include "core/fs/clean_path.hpp"
#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/unique_fd.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/systemd/systemctl.hpp"
#include "core/text/config_value.hpp"
#include "ftp/bindfs_mounts.hpp"
#include "ftp/fuse_conf.hpp"
#include "ftp/master_ftp_account.hpp"
#include "ftp/master_ftp_handler.hpp"
#include "ftp/master_ftp_units.hpp"
#include "ftp/master_ftp_views.hpp"

namespace tamrel::ftp {

namespace {

namespace stdfs = std::filesystem;

struct MasterFTPSetupRequest {
    std::string username;
    std::string password;

    static constexpr auto fields() {
        using R = MasterFTPSetupRequest;
        // Both fields are required, so a body lacking one fails in bindJson and Setup answers 400
        // before it touches the host.
        return std::tuple{requiredField("username", &R::username),
                          requiredField("password", &R::password)};
    }
};

// One requested site as it arrives. Sync tests all three texts before they are used in a path, a
// unit or an ownership change.
struct MasterFTPSiteSpec {
    std::string domain;
    std::string user;
    std::string webroot;

    static constexpr auto fields() {
        using R = MasterFTPSiteSpec;
        return std::tuple{field("domain", &R::domain), field("user", &R::user),
                          field("webroot", &R::webroot)};
    }
};

struct MasterFTPSyncRequest {
    std::vector<MasterFTPSiteSpec> sites;

    static constexpr auto fields() {
        return std::tuple{field("sites", &MasterFTPSyncRequest::sites)};
    }
};

// One view the panel wants: the site's user and its cleaned web root.
struct WantedView {
    std::string user;
    std::string webRoot;
};

// Tests :sub_id; answers 400 and returns nothing when it does not fit.
std::optional<std::string> subscriptionId(http::Context& ctx) {
    std::string id(ctx.param("sub_id"));
    if (!patterns::matches(patterns::subscriptionIDPattern(), id)) {
        ctx.envelope(400, nullptr, "invalid sub_id", "Subscription-ID ungültig");
        return std::nullopt;
    }
    return id;
}

// Returns true when the directory exists afterwards, also when it was there before. The text in
// why is written only on failure, so one string can serve several calls, as in Setup.
bool makeDirectories(const std::string& path, std::string& why) {
    std::error_code ec;
    stdfs::create_directories(path, ec);
    if (ec) why = fmt::format("mkdir {}: {}", path, ec.message());
    return !ec;
}

// Removes one view: its unit (which unmounts it), then, when it is mounted still, the mount
// itself, then its mount point when empty.
void removeView(const std::string& mountPoint, bool mounted, std::string_view unmountWarning) {
    // A failure here does not end the function: the unmount and the rmdir below are still tried.
    if (auto removed = removeMasterFTPMountUnit(mountPoint); !removed) {
        logWarn("master-ftp: remove mount unit failed",
                {{"mp", mountPoint}, {"error", removed.error()}});
    }
    // The flag comes from an earlier reading of the mount table, so the state is tested again;
    // removing the unit has usually ended the mount by now. If the unmount fails as well, the
    // rmdir below cannot remove a busy mount point and leaves it.
    if (mounted && stillMounted(mountPoint)) {
        if (auto unmounted = unmountBindfs(mountPoint); !unmounted) {
            logWarn(unmountWarning, {{"mp", mountPoint}, {"error", unmounted.error()}});
        }
    }
    ::rmdir(mountPoint.c_str());  // only when empty: nothing of the site is ever removed
}

// Makes one view: mount point, unit, start. The web root is checked once more right before the
// unit is written, since the customer may have changed the tree since the request was checked.
void addView(const std::string& mountPoint, const WantedView& view, const std::string& masterUser) {
    std::string why;
    // Each failure in this function ends only this view: it is logged, and Sync goes on with the
    // next one.
    if (!makeDirectories(mountPoint, why)) {
        logWarn("master-ftp: mkdir mountpoint failed", {{"mp", mountPoint}, {"error", why}});
        return;
    }
    // A mount at this path would hide the plain directory, and the ownership change below would
    // then meet the mounted tree. It is removed first for that reason.
    if (stillMounted(mountPoint)) (void)unmountBindfs(mountPoint);
    // The returned path is not used, only whether the check passes; the unit is written with
    // view.webRoot from the first check.
    if (auto source = checkViewSource(view.webRoot, view.user, false); !source) {
        logWarn("master-ftp: webroot refused", {{"mp", mountPoint}, {"error", source.error()}});
        return;
    }
    // This has to happen before the start, because the directory itself is out of reach by its
    // path once the view is mounted over it.
    if (auto given = giveMountPointToSiteUser(mountPoint, view.user); !given) {
        logWarn("master-ftp: mount point not given to the site's user",
                {{"mp", mountPoint}, {"error", given.error()}});
        return;
    }
    if (auto written = writeMasterFTPMountUnit(mountPoint, view.webRoot, view.user, masterUser);
        !written) {
        logWarn("master-ftp: persist mount unit failed",
                {{"mp", mountPoint}, {"error", written.error()}});
        return;
    }
    // The unit's name follows from the mount point, as systemd demands for mount units, so the
    // start needs no name handed over from the writing step.
    std::string unit = systemdMountUnitName(mountPoint);
    // When the start fails the unit stays behind. A later Sync sees it among the present views and
    // either tries again or removes it, depending on whether the site is still listed.
    if (exec::CheckedRun started = systemd::start(unit); !started.ok()) {
        logWarn("master-ftp: systemctl start failed",
                {{"unit", unit}, {"output", started.said()}, {"error", *started.failure}});
    }
}

// Removes the home with everything below it, never entering another file system.
Result<void> removeHome(const std::string& subId) {
    // Removal works from an open handle on the subscriptions' folder, with the id as the entry's
    // name in it. The full path from masterFTPHome is passed along as the third argument.
    fs::UniqueFd root(::open(subscriptionsRoot, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root) return failf("open {}: {}", subscriptionsRoot, std::strerror(errno));
    return fs::removeEntryAt(root.get(), subId, masterFTPHome(subId));
}

}  // namespace

// Runs from the checks through folder, account, password and home to the group. Nothing is undone
// when a step fails; a repeated request finds the earlier steps done and continues from there.
void MasterFTPHandler::Setup(http::Context& ctx) const {
    auto id = subscriptionId(ctx);
    if (!id) return;
    auto req = ctx.bindJson<MasterFTPSetupRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    std::string user = masterFTPUser(*id);
    // The only name accepted is the one belonging to the id in the route: for subscription 7 that
    // is sub7. A request can therefore not set the password of another subscription's account.
    if (!patterns::matches(patterns::masterFTPUserPattern(), req->username) ||
        req->username != user) {
        return ctx.envelope(400, nullptr, "invalid username",
                            "Master-FTP-Username darf nur sub<id> sein");
    }
    std::string home = masterFTPHome(*id);
    std::string why;
    if (!makeDirectories(subscriptionsRoot, why)) {
        logError("master-ftp: cannot create root", {{"error", why}});
        return ctx.envelope(500, nullptr, why, "Verzeichnis konnte nicht erstellt werden");
    }
    // The state decides the path: foreign ends in 409, absent goes through useradd, and master
    // goes straight to the password. It must be known before either command runs, since their
    // wrappers do not check the account.
    MasterAccount state = masterAccountState(user, *id);
    if (state == MasterAccount::foreign) {
        // A customer or system account of that name is never given a password or confined.
        logWarn("master-ftp: account of that name is not a master account", {{"username", user}});
        return ctx.envelope(409, nullptr,
                            fmt::format("user {} exists and is not the master account of "
                                        "subscription {}",
                                        user, *id),
                            "Linux-User existiert bereits und ist kein Master-FTP-Account");
    }
    if (state == MasterAccount::absent) {
        if (auto made = createMasterFTPAccount(user, home); !made) {
            logError("master-ftp: useradd failed", {{"error", made.error()}, {"username", user}});
            return ctx.envelope(500, nullptr, made.error().text(),
                                "Linux-User konnte nicht angelegt werden");
        }
    }
    // Reached by a fresh account and an existing one alike, which is how a second Setup serves as
    // a change of password.
    if (auto set = setLinuxPassword(user, req->password); !set) {
        logError("master-ftp: chpasswd failed", {{"error", set.error()}, {"username", user}});
        return ctx.envelope(500, nullptr, set.error().text(),
                            "Passwort konnte nicht gesetzt werden");
    }
    // useradd makes the home only for a new account. For an existing one whose directory is
    // missing, this call restores it.
    if (!makeDirectories(home, why)) {
        logError("master-ftp: mkdir home failed", {{"error", why}, {"home", home}});
        return ctx.envelope(500, nullptr, why, "Home konnte nicht erstellt werden");
    }
    // The SSH chroot needs the home root's and not writable by others; changed through a handle,
    // never through a link.
    if (auto owned = fs::setOwnerModeBeneath(subscriptionsRoot, home, fs::Ownership{0, 0}, 0755);
        !owned) {
        // Logged only: the request goes on to the group and is answered with 200.
        logWarn("master-ftp: chown home to root failed",
                {{"error", owned.error()}, {"home", home}});
    }
    (void)exec::runChecked({"usermod", "-a", "-G", "tamrel-sftp", "--", user});
    logInfo("master-ftp: setup complete", {{"sub_id", *id}, {"username", user}, {"home", home}});
    ctx.envelope(200, Json{{"username", user}, {"home_dir", home}}, nullptr,
                 "Master-FTP-Account bereit");
}

// Order matters here: every refusal comes before the first change to views, so a rejected request
// leaves the tree as it was.
void MasterFTPHandler::Sync(http::Context& ctx) const {
    auto id = subscriptionId(ctx);
    if (!id) return;
    auto req = ctx.bindJson<MasterFTPSyncRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Ungültige Anfrage");
    std::string home = masterFTPHome(*id);
    // The status is that of the name itself and not of a link's target. Without a home there is
    // nothing to hang the views in, hence the 404.
    if (std::error_code ec; !stdfs::exists(stdfs::symlink_status(home, ec))) {
        return ctx.envelope(404, nullptr, "master-ftp home missing — run Setup first",
                            "Master-FTP-Home nicht vorhanden");
    }
    // Tested before any view is removed, so a host without bindfs does not lose views it could not
    // make again.
    if (!exec::lookPath("bindfs")) {
        return ctx.envelope(500, nullptr, "bindfs not installed",
                            "bindfs fehlt auf dem Server — Paket installieren");
    }

    // Maps each mount point to its view. The ordered map also fixes the order in which views are
    // added below.
    std::map<std::string, WantedView> wanted;
    for (const MasterFTPSiteSpec& site : req->sites) {
        if (!patterns::matches(patterns::masterFTPDomainPattern(), site.domain)) {
            return ctx.envelope(400, nullptr, "invalid domain: " + site.domain, "Domain ungültig");
        }
        if (!patterns::matches(patterns::customerUsernamePattern(), site.user)) {
            return ctx.envelope(400, nullptr, "invalid site user: " + site.user,
                                "Site-User ungültig");
        }
        // Three conditions on the text alone: the cleaned path lies below the customers' root,
        // with the slash ruling out names that merely begin alike; the raw path has no \"..\"
        // anywhere, not even within a name such as a..b; and the text can stand in a systemd unit.
        bool textOk =
            fs::cleanPath(site.webroot)
                .starts_with(std::string(customer::fixedCustomersRoot) + "/") &&
            site.webroot.find("..") == std::string::npos &&
            text::checkConfigValue("webroot", site.webroot, text::ConfigSyntax::systemdUnit,
                                   text::ValueForm::text);
        // The file system is consulted only once the text has passed. A failed text test becomes
        // an error of the same type, so the log and the 400 below cover both.
        auto source = textOk ? checkViewSource(site.webroot, site.user, true)
                             : Result<std::string>(fail("outside /var/www/customers/"));
        if (!source) {
            logWarn("master-ftp: webroot refused",
                    {{"webroot", site.webroot}, {"error", source.error()}});
            return ctx.envelope(400, nullptr, "invalid webroot: " + site.webroot,
                                "Webroot-Pfad ungültig");
        }
        // A repeated domain overwrites the earlier entry, so three sites of which two share a
        // domain give two views.
        wanted[fs::joinClean(home, site.domain)] = WantedView{site.user, *source};
    }

    // Without the mount table a mounted view would look absent and be set up a second time, so an
    // unreadable table ends the request.
    auto mounted = listMasterFTPMounts(home);
    if (!mounted) {
        logError("master-ftp: cannot list current mounts", {{"error", mounted.error()}});
        return ctx.envelope(500, nullptr, mounted.error().text(), "Mount-Status unlesbar");
    }
    // The set also takes in points known only from a unit, so a view that never started is still
    // found and cleared once its site is no longer listed.
    std::set<std::string> present;
    for (const auto& [mountPoint, source] : *mounted) present.insert(mountPoint);
    for (const auto& [mountPoint, unit] : masterFTPMountUnitsUnder(home))
        present.insert(mountPoint);

    // Removal comes before adding. The flag tells removeView whether an unmount may be needed; for
    // a point known only from its unit it is false.
    for (const std::string& mountPoint : present) {
        if (wanted.contains(mountPoint)) continue;
        removeView(mountPoint, mounted->contains(mountPoint), "master-ftp: unmount failed");
    }
    std::string masterUser = masterFTPUser(*id);
    // Done once ahead of all starts, since FUSE refuses an ordinary user's mount that admits other
    // accounts unless its configuration permits it. A failure is logged and the views are still
    // attempted.
    if (!wanted.empty()) {
        if (auto allowed = ensureFuseUserAllowOther(); !allowed) {
            logWarn("master-ftp: views cannot admit their master accounts",
                    {{"error", allowed.error()}});
        }
    }
    // Trace: mounted {a, b}, units {b, c}, wanted {b, c, d}. The loop above removes a; here b is
    // skipped as mounted, and c and d go through addView.
    for (const auto& [mountPoint, view] : wanted) {
        if (mounted->contains(mountPoint)) continue;
        addView(mountPoint, view, masterUser);
    }
    logInfo("master-ftp: sync complete", {{"sub_id", *id}, {"sites", wanted.size()}});
    // The answer counts the distinct mount points wanted, not the starts that succeeded.
    ctx.envelope(200, Json{{"mounts", wanted.size()}}, nullptr, "OK");
}

void MasterFTPHandler::Teardown(http::Context& ctx) const {
    auto id = subscriptionId(ctx);
    if (!id) return;
    std::string user = masterFTPUser(*id);
    std::string home = masterFTPHome(*id);

    // A failed listing does not stop the request at this point; the second look at the mounts
    // below decides whether it may go on.
    if (auto views = listMasterFTPMounts(home)) {
        for (const auto& [mountPoint, source] : *views) {
            removeView(mountPoint, true, "master-ftp teardown: unmount failed");
        }
    }
    // Whatever is still mounted below the home is someone's data (a customer's web root through a
    // view that would not go): account and home stay until it is gone.
    auto left = mountsAtOrBelow(home);
    // An unknown state is treated like a remaining mount. The message names the mounts in one case
    // and the reading error in the other.
    if (!left || !left->empty()) {
        std::string error =
            left ? fmt::format("still mounted below {}: {}", home, fmt::join(*left, ", "))
                 : fmt::format("cannot tell what is mounted below {}: {}", home,
                               left.error().text());
        logError("master-ftp teardown: mounts left, account and home kept",
                 {{"sub_id", *id}, {"error", error}});
        return ctx.envelope(500, nullptr, error,
                            "Master-FTP-Account nicht entfernt: Ansichten noch eingehängt");
    }
    // Asked afresh just before the deletion, which itself does not test whose account it is. A
    // customer's account of the same name is thus passed over.
    if (masterAccountState(user, *id) == MasterAccount::master) {
        if (auto deleted = deleteMasterFTPAccount(user); !deleted) {
            logWarn("master-ftp teardown: userdel failed",
                    {{"username", user}, {"error", deleted.error()}});
        }
    }
    // Runs whether or not userdel succeeded, and after it, because deleting the account first ends
    // the processes that might be using the home.
    if (auto removed = removeHome(*id); !removed) {
        logWarn("master-ftp teardown: remove home failed",
                {{"home", home}, {"error", removed.error()}});
    }
    logInfo("master-ftp: teardown complete", {{"sub_id", *id}, {"username", user}});
    // Sent also when the account or the home could not be removed; those failures appear in the
    // log.
    ctx.envelope(200, nullptr, nullptr, "Master-FTP-Account entfernt");
}

}  // namespace tamrel::ftp
