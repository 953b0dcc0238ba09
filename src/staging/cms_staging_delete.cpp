// The delete of a CMS staging copy: its vhost, its database and its directory removed.
#include <fmt/format.h>

#include "core/customer/managed_customer.hpp"
#include "core/customer/refusal_answer.hpp"
#include "core/fs/clean_path.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "databases/mysql_client.hpp"
#include "staging/cms_staging_common.hpp"
#include "staging/cms_staging_delete.hpp"
#include "staging/staging_checks.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_files.hpp"
#include "staging/staging_vhost_publish.hpp"

namespace tamrel::staging {

namespace {

// The body of the delete request. Only the nginx path may be left out; when it is empty the vhost
// step is skipped and the rest of the delete runs as usual.
struct CMSDeleteStagingRequest {
    std::string stagingPath;
    std::string stagingDBName;
    std::string nginxConfigPath;
    std::string linuxUsername;

    static constexpr auto fields() {
        using R = CMSDeleteStagingRequest;
        return std::tuple{requiredField("staging_path", &R::stagingPath),
                          requiredField("staging_db_name", &R::stagingDBName),
                          field("nginx_config_path", &R::nginxConfigPath),
                          requiredField("linux_username", &R::linuxUsername)};
    }
};

}  // namespace

// The directory goes last because the configuration that names the database lives in it: once it
// is gone, nothing could confirm which database belongs to the copy. A call that fails at the
// directory can be sent again, since the drop uses IF EXISTS.
void deleteCMSStaging(http::Context& ctx, const Config& cfg, const CopyDatabaseName& copyDatabase,
                      std::string_view deletedMessage) {
    auto bound = ctx.bindJson<CMSDeleteStagingRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Invalid request body");
    const CMSDeleteStagingRequest& r = *bound;
    const std::string& user = r.linuxUsername;
    if (auto managed = customer::requireManagedCustomer(user, cfg.webRoot); !managed) {
        return customer::answerCustomerRefusal(ctx, managed.error());
    }
    // Held in a local until the function returns, so the checks and all three removals run under
    // one lock on the customer.
    auto busy = lockStagingCustomer(ctx, user);
    if (!busy) return;
    if (!checkStagingPathOnDisk(user, r.stagingPath)) {
        return ctx.envelope(400, nullptr, "invalid staging path", "Ungültiger Staging-Pfad");
    }
    if (!r.nginxConfigPath.empty()) {
        if (!ownStagingVhost(user, r.nginxConfigPath)) {
            return ctx.envelope(400, nullptr, "invalid nginx config path",
                                "Ungültiger nginx Konfigurationspfad");
        }
        // A failed removal is only logged, and the database and directory are still dealt with.
        if (auto removed = removeStagingVhost(cfg, r.nginxConfigPath); !removed) {
            logWarn("failed to remove staging nginx config",
                    {{"path", r.nginxConfigPath}, {"error", removed.error()}});
        }
    }
    // Only the database the copy's own configuration names is dropped, never one a request
    // merely names.
    if (!stagingDatabaseName(r.stagingDBName)) {
        return ctx.envelope(400, nullptr, "invalid staging db name",
                            "Ungültiger Staging-Datenbankname");
    }
    // Cleaned once, so the configuration is read from the same path that is removed and logged.
    const std::string dir = fs::cleanPath(r.stagingPath);
    auto named = copyDatabase(dir, user);
    // With a configuration that names staging_a, a request for staging_a drops it, while one for
    // staging_b gets 400 and the directory stays.
    if (named && *named == r.stagingDBName) {
        (void)databases::runMySQLArg(fmt::format("DROP DATABASE IF EXISTS `{}`",
                                                 databases::quoteIdentifierBody(r.stagingDBName)));
    } else if (named) {
        return ctx.envelope(400, nullptr, "invalid staging db name",
                            "Ungültiger Staging-Datenbankname");
    } else {
        // An unreadable configuration does not stop the delete: the database stays, the directory
        // still goes, and this warning is the only trace of the database left behind.
        logWarn("staging database left alone: the copy's configuration cannot be read",
                {{"db", r.stagingDBName}, {"error", named.error()}});
    }
    // The customer's staging home is passed along with the directory, as the root the removal is
    // bound to.
    if (auto removed = removeStagingDir(stagingHome(user), dir); !removed) {
        logError("failed to remove staging directory", {{"path", dir}, {"error", removed.error()}});
        return ctx.envelope(500, nullptr, removed.error().text(),
                            "Staging-Verzeichnis konnte nicht gelöscht werden");
    }
    logInfo(deletedMessage,
            {{"username", user}, {"staging_path", dir}, {"staging_db", r.stagingDBName}});
    ctx.envelope(200, nullptr, nullptr, "Staging-Umgebung gelöscht");
}

}  // namespace tamrel::staging
