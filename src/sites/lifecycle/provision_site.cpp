#include "sites/lifecycle/provision_site.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "core/customer/customer_paths.hpp"
#include "core/customer/managed_customer.hpp"
#include "core/fs/atomic_write.hpp"
#include "core/host/linux_user.hpp"
#include "core/log/log.hpp"
#include "core/sitelogs/site_log_paths.hpp"
#include "core/txn/undo_list.hpp"
#include "sites/accounts/apparmor_profile.hpp"
#include "sites/accounts/customer_user.hpp"
#include "sites/apps/app_service.hpp"
#include "sites/lifecycle/creation_undo.hpp"
#include "sites/lifecycle/default_files.hpp"
#include "sites/lifecycle/site_dirs.hpp"
#include "sites/vhosts/provision_nginx_vhost.hpp"

namespace tamrel::sites {

namespace {

// The directories of one site.
struct SitePaths {
    std::string home;
    std::string logs;
    std::string tmp;
    std::string documentRoot;
};

// A failed required step: the undo list runs, then the error goes back.
std::unexpected<Error> rollback(CreationUndo& undo, Error error) {
    undo.rollback();
    return std::unexpected(std::move(error));
}

// Step 2: a document root that is there must be an empty directory.
Result<void> checkDocumentRoot(const std::string& root) {
    std::error_code ec;
    auto status = std::filesystem::symlink_status(root, ec);
    if (ec || !std::filesystem::exists(status)) return {};
    if (!std::filesystem::is_directory(status)) {
        return failf("document root {} exists but is not a directory", root);
    }
    if (!std::filesystem::is_empty(root, ec) && !ec) {
        return failf("document root {} already exists and is not empty — refusing to provision",
                     root);
    }
    return {};
}

void writeNginxIncludes(const std::string& user, const NginxIncludeDirs& dirs) {
    for (const std::string* dir : {&dirs.htpasswd, &dirs.errorDocs, &dirs.wordpress,
                                   &dirs.prestashop, &dirs.customDirectives}) {
        if (::mkdir(dir->c_str(), 0750) == 0) ::chmod(dir->c_str(), 0750);
    }
    struct Include {
        std::string path;
        const char* text;
    };
    const Include includes[] = {
        {fmt::format("{}/{}.conf", dirs.errorDocs, user),
         "# Veltrax error documents — managed by panel\n"},
        {fmt::format("{}/{}.conf", dirs.customDirectives, user),
         "# Veltrax custom Nginx directives — managed by panel\n"},
    };
    for (const Include& include : includes) {
        struct stat st {};
        if (::lstat(include.path.c_str(), &st) == 0) continue;
        (void)fs::writeFileAtomic(include.path, include.text, 0600);
    }
}

// Step 15: the customer's PHP runtime, whose undo steps go into the creation's record.
Result<void> provisionRuntime(const SiteHandlerState& handler, CreationUndo& undo,
                              const CreateSiteRequest& r, bool newCustomer,
                              const runtimes::CustomerRuntimePaths& paths) {
    return runtimes::provisionCustomerRuntime(
        *handler.cfg, handler.phpfpmTmpl, customerRuntimeRequest(r, newCustomer),
        [&](Json step) -> Result<void> {
            if (auto noted = undo.add(std::move(step)); !noted) {
                return std::unexpected(noted.error());
            }
            return {};
        },
        paths);
}

}  // namespace

runtimes::CustomerRuntimeRequest customerRuntimeRequest(const CreateSiteRequest& r,
                                                        bool newCustomer) {
    return {.user = r.Username,
            .documentRoot = r.DocumentRoot,
            .phpVersion = r.PHPVersion,
            .settings = {.maxChildren = r.PHPWorkers,
                         .memoryLimit = r.PHPMemoryLimit,
                         .uploadMaxFilesize = r.PHPUploadMaxSize,
                         .postMaxSize = r.PHPPostMaxSize,
                         .maxExecutionTime = r.PHPMaxExecTime,
                         .maxInputVars = r.PHPMaxInputVars},
            .newCustomer = newCustomer};
}

Result<void> provisionSite(const SiteHandlerState& handler, const CreateSiteRequest& r,
                           const SiteCreationPaths& dirs) {
    const Config& cfg = *handler.cfg;
    const std::string& user = r.Username;
    const SitePaths paths{
        .home = customer::managedCustomerHome(cfg.webRoot, user),
        .logs = customer::managedCustomerHome(cfg.webRoot, user) + "/logs",
        .tmp = customer::customerTmpDir(user, dirs.customerTmp),
        .documentRoot = r.DocumentRoot,
    };

    // A creation of the same site that died part-way is undone first, so that nothing half-made
    // stands in the way (the caller holds the locks of the customer and the domain).
    const std::string key = siteCreationKey(user, r.Domain);
    if (auto unfinished = unfinishedIntent(siteCreationIntent, key, dirs.intents)) {
        rollBackUnfinishedCreation(cfg, *unfinished, dirs.runtime);
    }

    // 1. The account; one that was there before the request is never deleted by the rollback.
    const bool accountExisted = host::linuxUserExists(user);
    struct stat homeStat {};
    if (!accountExisted && ::lstat(paths.home.c_str(), &homeStat) == 0) {
        // useradd would adopt it, and undoing the account (userdel -r) would delete it.
        return failf("home {} exists without its account — refusing to provision over it",
                     paths.home);
    }
    // Before the first change: what is about to be made, and from here on each undo step before
    // its change.
    auto record = IntentRecord::begin(
        siteCreationIntent, key,
        Json{{"username", user}, {"domain", r.Domain}, {"document_root", r.DocumentRoot}},
        dirs.intents);
    if (!record) return std::unexpected(record.error());
    CreationUndo undo(cfg, std::move(*record), dirs.runtime);
    if (!accountExisted) {
        if (auto noted = undo.add(creation_undo::deleteUser(user)); !noted) {
            return rollback(undo, noted.error());
        }
    }
    if (auto ok = createLinuxUser(user, paths.home, r.SSHEnabled, cfg.webRoot, dirs.runtime.subIDs);
        !ok) {
        return rollback(undo, wrap("create linux user", ok.error()).error());
    }

    // 2. The document root must be new or empty.
    if (auto ok = checkDocumentRoot(paths.documentRoot); !ok) return rollback(undo, ok.error());

    // 3 and 4. Directories; the rollback removes exactly those this request made.
    auto created = makeDirsBeneath(paths.home, paths.documentRoot);
    if (!created) return rollback(undo, created.error());
    if (!created->empty()) {
        auto noted = undo.add(
            creation_undo::removeTree(*created, "rollback: failed to remove user home dir"));
        if (!noted) return rollback(undo, noted.error());
    }
    // The logs live in the root-owned log tree; the home only links to them (see below).
    const std::string logDir = sitelogs::siteLogDir(user, dirs.siteLogs);
    struct stat logDirStat {};
    if (::lstat(logDir.c_str(), &logDirStat) != 0) {
        auto noted =
            undo.add(creation_undo::removeTree(logDir, "rollback: failed to remove logs dir"));
        if (!noted) return rollback(undo, noted.error());
    }
    auto tmpCreated = makeCustomerTmpDir(paths.tmp, user, dirs.accounts);
    if (!tmpCreated) return rollback(undo, tmpCreated.error());
    if (*tmpCreated) {
        auto noted =
            undo.add(creation_undo::removeTree(paths.tmp, "rollback: failed to remove tmp dir"));
        if (!noted) return rollback(undo, noted.error());
    }

    // 5 to 10. Owners and modes.
    struct Step {
        Result<void> (*run)(const SitePaths&, const std::string&, const SiteCreationPaths&);
        const char* context;
    };
    const Step steps[] = {
        {[](const SitePaths& p, const std::string& u, const SiteCreationPaths& d) {
             return chownDir(p.home, u, "www-data", d.accounts);
         },
         "chown user home"},
        {[](const SitePaths& p, const std::string&, const SiteCreationPaths&) {
             return chmodDir(p.home, "710");
         },
         "chmod user home"},
        {[](const SitePaths& p, const std::string& u, const SiteCreationPaths& d) {
             return setCustomerLogsDir(p.logs, u, d.accounts, d.siteLogs);
         },
         "chown logs dir"},
        {[](const SitePaths& p, const std::string& u, const SiteCreationPaths& d) {
             return chownDir(p.tmp, u, u, d.accounts);
         },
         "chown tmp dir"},
        {[](const SitePaths& p, const std::string&, const SiteCreationPaths&) {
             return chmodDir(p.tmp, "700");
         },
         "chmod tmp dir"},
    };
    for (const Step& step : steps) {
        if (auto ok = step.run(paths, user, dirs); !ok) {
            return rollback(undo, wrap(step.context, ok.error()).error());
        }
    }

    // 11 and 12. Default files and the document root's mode.
    createDefaultFiles(paths.documentRoot, r.Domain, user, dirs.accounts);
    if (auto ok = chmodDir(paths.documentRoot, "755"); !ok) {
        logWarn("chmod document root failed", {{"error", ok.error()}});
    }

    // 13. The include files the nginx vhost names.
    const std::string webserver =
        !r.Webserver.empty() ? r.Webserver : (!cfg.webserver.empty() ? cfg.webserver : "nginx");
    if (webserver == "nginx") writeNginxIncludes(user, dirs.includes);

    // 14 and 15. The PHP pool.
    const std::string appType = siteAppType(r);
    if (appType == "php") {
        if (auto ok = provisionRuntime(handler, undo, r, !accountExisted, dirs.runtime); !ok) {
            return rollback(undo, ok.error());
        }
    }

    // 16. The vhost.
    if (auto ok = provisionNginxVhost(handler, undo, r); !ok) return rollback(undo, ok.error());
    undo.commit();

    // 17 and 18. Profile and application service: warnings only.
    if (appType == "php") {
        createAppArmorProfile(user, paths.home, paths.tmp, r.PHPVersion, dirs.appArmorProfiles);
    }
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

}  // namespace tamrel::sites
