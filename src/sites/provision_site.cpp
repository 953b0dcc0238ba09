/*
 * Builds a customer's site on the host in one fixed sequence: account, directories with their
 * owners and modes, default files, PHP pool, vhost, then an AppArmor profile or application
 * service. The steps share one undo list. Steps whose work must be taken back push an undo, and a
 * failed required step after the account runs the list before its error goes back. Two of the
 * undos look at state through a shared pointer, so they see what happened after they were pushed.
 * The account comes before the directories, which are handed to it, and the vhost is the last step
 * that can fail the request.
 */
#include "sites/provision_site.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "core/fs/atomic_write.hpp"
#include "core/host/linux_user.hpp"
#include "core/host/write_template.hpp"
#include "core/log/log.hpp"
#include "runtimes/customer_fpm_migration.hpp"
#include "runtimes/customer_slice.hpp"
#include "runtimes/fpm_reload.hpp"
#include "runtimes/managed_customer.hpp"
#include "runtimes/phpfpm_pool_data.hpp"
#include "sites/app_service.hpp"
#include "sites/apparmor_profile.hpp"
#include "sites/customer_user.hpp"
#include "sites/default_files.hpp"
#include "sites/own_fpm_master.hpp"
#include "core/txn/prior_file.hpp"
#include "sites/provision_nginx_vhost.hpp"
#include "sites/site_dirs.hpp"
#include "core/txn/undo_list.hpp"

namespace tamrel {

namespace {

// The directories of one site.
struct SitePaths {
    std::string home;
    std::string logs;
    // Lies outside the home, so it is made and recorded for the rollback apart from the
    // directories beneath the home.
    std::string tmp;
    // Taken from the request as sent; makeDirsBeneath is what ties it to the home when the
    // directory is made.
    std::string documentRoot;
};

// A failed required step: the undo list runs, then the error goes back.
std::unexpected<Error> rollback(UndoList& undo, Error error) {
    undo.run();
    return std::unexpected(std::move(error));
}

// Uses the error_code form of remove_all, so a failed removal is logged with the caller's text and
// does not throw out of a running rollback. A path that is already gone counts as success.
void removeTree(const std::string& path, const char* failure) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) logError(failure, {{"error", ec.message()}, {"path", path}});
}

// Step 2: a document root that is there must be an empty directory.
Result<void> checkDocumentRoot(const std::string& root) {
    std::error_code ec;
    // symlink_status does not follow a link, so a document root that is a link to a directory is
    // refused below as "not a directory".
    auto status = std::filesystem::symlink_status(root, ec);
    if (ec || !std::filesystem::exists(status)) return {};
    if (!std::filesystem::is_directory(status)) {
        return failf("document root {} exists but is not a directory", root);
    }
    // is_empty also returns false when it fails, so ec is looked at after the call; a read error
    // is then not reported as "not empty".
    if (!std::filesystem::is_empty(root, ec) && !ec) {
        return failf("document root {} already exists and is not empty — refusing to provision",
                     root);
    }
    return {};
}

void writeNginxIncludes(const std::string& user) {
    for (const char* dir :
         {"/etc/nginx/htpasswd.d", "/etc/nginx/errordocs.d", "/etc/nginx/wordpress.d",
          "/etc/nginx/prestashop.d", "/etc/nginx/custom.d"}) {
        // The umask can narrow the mode given to mkdir (with 077, 0750 becomes 0700), so chmod
        // sets it again. It runs only where mkdir made the directory; one that was there keeps its
        // mode.
        if (::mkdir(dir, 0750) == 0) ::chmod(dir, 0750);
    }
    struct Include {
        std::string path;
        const char* text;
    };
    const Include includes[] = {
        {"/etc/nginx/errordocs.d/" + user + ".conf",
         "# Veltrax error documents — managed by panel\n"},
        {"/etc/nginx/custom.d/" + user + ".conf",
         "# Veltrax custom Nginx directives — managed by panel\n"},
    };
    for (const Include& include : includes) {
        struct stat st {};
        // lstat finds a dangling link too, so whatever already holds the name is left alone,
        // including directives written for the customer earlier.
        if (::lstat(include.path.c_str(), &st) == 0) continue;
        (void)fs::writeFileAtomic(include.path, include.text, 0600);
    }
}

// Starts from the default pool and lays over it only what the request really sets: an empty size
// or a number of 0 or below keeps the default. Workers are the exception, as they fall back to 5
// here: 3 stays 3, while 0 or -1 gives 5.
PhpfpmPoolData creationPoolData(const CreateSiteRequest& r) {
    PhpfpmPoolData pool = defaultPoolData();
    pool.username = r.Username;
    pool.documentRoot = r.DocumentRoot;
    pool.phpVersion = r.PHPVersion;
    pool.maxChildren = r.PHPWorkers >= 1 ? r.PHPWorkers : 5;
    if (!r.PHPMemoryLimit.empty()) pool.memoryLimit = r.PHPMemoryLimit;
    if (!r.PHPUploadMaxSize.empty()) pool.uploadMaxFilesize = r.PHPUploadMaxSize;
    if (!r.PHPPostMaxSize.empty()) pool.postMaxSize = r.PHPPostMaxSize;
    if (r.PHPMaxExecTime > 0) pool.maxExecutionTime = r.PHPMaxExecTime;
    if (r.PHPMaxInputVars > 0) pool.maxInputVars = r.PHPMaxInputVars;
    return pool;
}

// Step 15: the customer's pool, served by the shared master of the branch and moved to the
// customer's own master where that works; a customer that already has its own master keeps its
// pool (the request was checked against it) and only needs that master running.
Result<void> provisionPool(const SiteHandlerState& handler, UndoList& undo, const CreateSiteRequest& r) {
    const std::string& user = r.Username;
    // This branch writes no pool file and pushes no undo, so a later failure leaves the customer's
    // existing pool as it was.
    if (hasOwnFPMMaster(user)) {
        if (auto ok = reloadCustomerFPM(user, r.PHPVersion); !ok) {
            return wrap("reload php-fpm", ok.error());
        }
    } else {
        const std::string poolFile =
            handler.cfg->phpfpmPoolDir(r.PHPVersion) + "/" + user + ".conf";
        // The earlier state of the file has to be captured before the template is written over it,
        // or the rollback would have nothing to put back.
        auto prior = capturePriorFile(poolFile);
        if (!prior) return wrap("write phpfpm pool config", prior.error());
        auto written =
            writeTemplate(*handler.phpfpmTmpl, poolFile, poolTemplateData(creationPoolData(r)));
        if (!written) return wrap("write phpfpm pool config", written.error());
        // Once reloaded, the master runs the pool; putting the file back without a reload would
        // leave workers of a removed pool (and of a deleted account) running.
        auto reloaded = std::make_shared<bool>(false);
        // Captured by value because the list may run after this function has returned, for example
        // when the vhost step fails. The flag is shared instead, since it changes only after this
        // push.
        undo.push([prior = *prior, version = r.PHPVersion, reloaded] {
            if (auto ok = restorePriorFile(prior); !ok) {
                logError("rollback: failed to remove phpfpm config",
                         {{"error", ok.error()}, {"path", prior.path}});
            }
            if (*reloaded) {
                if (auto ok = reloadPHPFPM(version); !ok) {
                    logError("rollback: failed to reload php-fpm", {{"error", ok.error()}});
                }
            }
        });
        // When this reload fails the flag is still false, so the rollback puts the file back
        // without asking for another reload.
        if (auto ok = reloadPHPFPM(r.PHPVersion); !ok) return wrap("reload php-fpm", ok.error());
        *reloaded = true;
        // A failed move is no reason to fail the request: the shared master was reloaded with the
        // pool just above and goes on serving it.
        if (auto ok = MigratePoolToPerCustomerFPM(user); !ok) {
            logWarn("fpm: per-customer migration on provision failed (stayed on shared)",
                    {{"user", user}, {"error", ok.error()}});
        }
    }
    if (auto ok = EnsureCustomerSlice(user, SliceLimits{}); !ok) {
        logWarn("slice: ensure on provision failed (limits apply after next sync)",
                {{"user", user}, {"error", ok.error()}});
    }
    // Checked last, after a possible move between masters. Unlike the slice, a socket that does
    // not appear fails the request, so no vhost is written for a pool that cannot answer.
    return waitForPHPFPMSocket(r.PHPVersion, user);
}

}  // namespace

// Both handler.cfg and, for a pool on the shared master, handler.phpfpmTmpl are dereferenced
// unchecked, so the caller must have set them.
Result<void> provisionSite(const SiteHandlerState& handler, const CreateSiteRequest& r) {
    const Config& cfg = *handler.cfg;
    const std::string& user = r.Username;
    const SitePaths paths{
        .home = managedCustomerHome(cfg.webRoot, user),
        .logs = managedCustomerHome(cfg.webRoot, user) + "/logs",
        .tmp = "/tmp/" + user,
        .documentRoot = r.DocumentRoot,
    };
    UndoList undo;

    // 1. The account; one that was there before the request is never deleted by the rollback.
    const bool accountExisted = linuxUserExists(user);
    struct stat homeStat {};
    if (!accountExisted && ::lstat(paths.home.c_str(), &homeStat) == 0) {
        // useradd would adopt it, and undoing the account (userdel -r) would delete it.
        return failf("home {} exists without its account — refusing to provision over it",
                     paths.home);
    }
    // Runs for an existing account too, which is why accountExisted is read before it. A failure
    // returns directly, as the undo list is still empty.
    if (auto ok = createLinuxUser(user, paths.home, r.SSHEnabled, cfg.webRoot); !ok) {
        return wrap("create linux user", ok.error());
    }
    if (!accountExisted) {
        undo.push([user, webRoot = cfg.webRoot] {
            if (auto ok = deleteLinuxUser(user, webRoot); !ok) {
                logError("rollback: failed to delete linux user",
                         {{"error", ok.error()}, {"username", user}});
            }
        });
    }

    // 2. The document root must be new or empty.
    if (auto ok = checkDocumentRoot(paths.documentRoot); !ok) return rollback(undo, ok.error());

    // 3 and 4. Directories; the rollback removes exactly those this request made.
    auto made = std::make_shared<std::vector<std::pair<std::string, const char*>>>();
    // Pushed before the first directory is made and filled through the shared vector, so a failure
    // halfway still removes the earlier ones. They go in reverse order of creation.
    undo.push([made] {
        for (auto it = made->rbegin(); it != made->rend(); ++it) removeTree(it->first, it->second);
    });
    for (const std::string* dir : {&paths.documentRoot, &paths.logs}) {
        auto created = makeDirsBeneath(paths.home, *dir);
        if (!created) return rollback(undo, created.error());
        // An empty path means that everything was there already; recording nothing then keeps the
        // rollback away from directories the customer had before.
        if (!created->empty())
            made->emplace_back(*created, "rollback: failed to remove user home dir");
    }
    auto tmpCreated = makeCustomerTmpDir(paths.tmp, user);
    if (!tmpCreated) return rollback(undo, tmpCreated.error());
    if (*tmpCreated) made->emplace_back(paths.tmp, "rollback: failed to remove tmp dir");

    // 5 to 10. Owners and modes.
    struct Step {
        Result<void> (*run)(const SitePaths&, const std::string&);
        const char* context;
    };
    // Run in this order, stopping at the first failure. Mode 710 with group www-data lets the web
    // server pass through the home without listing it, 750 lets it read the logs, and 700 keeps
    // the temporary directory to the customer.
    const Step steps[] = {
        {[](const SitePaths& p, const std::string& u) { return chownDir(p.home, u, "www-data"); },
         "chown user home"},
        {[](const SitePaths& p, const std::string&) { return chmodDir(p.home, "710"); },
         "chmod user home"},
        {[](const SitePaths& p, const std::string& u) { return chownDir(p.logs, u, "www-data"); },
         "chown logs dir"},
        {[](const SitePaths& p, const std::string&) { return chmodDir(p.logs, "750"); },
         "chmod logs dir"},
        {[](const SitePaths& p, const std::string& u) { return chownDir(p.tmp, u, u); },
         "chown tmp dir"},
        {[](const SitePaths& p, const std::string&) { return chmodDir(p.tmp, "700"); },
         "chmod tmp dir"},
    };
    for (const Step& step : steps) {
        if (auto ok = step.run(paths, user); !ok) {
            return rollback(undo, wrap(step.context, ok.error()).error());
        }
    }

    // 11 and 12. Default files and the document root's mode.
    createDefaultFiles(paths.documentRoot, r.Domain, user);
    // Only a warning: the site is still built when the mode cannot be set.
    if (auto ok = chmodDir(paths.documentRoot, "755"); !ok) {
        logWarn("chmod document root failed", {{"error", ok.error()}});
    }

    // 13. The include files the nginx vhost names.
    const std::string webserver =
        !r.Webserver.empty() ? r.Webserver : (!cfg.webserver.empty() ? cfg.webserver : "nginx");
    // The request's web server wins over the configured one, and nginx is used when both are
    // empty. With another server only these include files are skipped; the vhost step below still
    // runs.
    if (webserver == "nginx") writeNginxIncludes(user);

    // 14 and 15. The PHP pool.
    const std::string appType = siteAppType(r);
    if (appType == "php") {
        // provisionPool adds to this same undo list, so a vhost failure afterwards also takes back
        // the pool file.
        if (auto ok = provisionPool(handler, undo, r); !ok) return rollback(undo, ok.error());
    }

    // 16. The vhost.
    if (auto ok = provisionNginxVhost(handler, undo, r); !ok) return rollback(undo, ok.error());

    // 17 and 18. Profile and application service: warnings only.
    if (appType == "php") createAppArmorProfile(user, paths.home, paths.tmp, r.PHPVersion);
    // Without both a command and a port above 0 no unit is made, and the request still succeeds.
    if ((appType == "nodejs" || appType == "python") && !r.AppCommand.empty() && r.AppPort > 0) {
        if (auto ok = createAppService(user, paths.documentRoot, appType, r.AppCommand, r.AppPort,
                                       r.AppEnv, r.AppRuntimeVersion);
            !ok) {
            logWarn("failed to create app service during provisioning",
                    {{"error", ok.error()}, {"username", user}});
        }
    }
    return {};
}

}  // namespace tamrel
