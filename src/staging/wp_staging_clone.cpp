// POST /api/v1/wordpress/clone: a WordPress installation copied into a staging directory of the
// same home, with a new staging database and a staging vhost.
#include <fmt/format.h>

#include "core/customer/customer_paths.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "core/text/random_hex.hpp"
#include "databases/mysql_client.hpp"
#include "staging/app_database.hpp"
#include "staging/cms_staging_clone.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"
#include "wordpress/wp_tree.hpp"

namespace tamrel::staging {

namespace {

// The request body. The first three fields identify the live installation, the other four describe
// the staging copy to make.
struct WPCloneRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string wpPath;
    std::string targetPath;
    std::string targetURL;
    std::string stagingDomain;
    std::string phpVersion;

    // The domain and the PHP version are the two fields not marked as required; they are plain
    // strings, empty unless the body sets them.
    static constexpr auto fields() {
        using R = WPCloneRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("wp_path", &R::wpPath),
                          requiredField("target_path", &R::targetPath),
                          requiredField("target_url", &R::targetURL),
                          field("staging_domain", &R::stagingDomain),
                          field("php_version", &R::phpVersion)};
    }
};

}  // namespace

// Runs the whole clone in one method: locate, lock, copy the files, create and fill the database,
// replace the URL, publish. Each failed step ends the request with one answer. What earlier steps
// made stays in place: after a failed import, for instance, the copied files and the new database
// remain.
void WordPressHandler::Clone(http::Context& ctx) const {
    auto bound = ctx.bindJson<WPCloneRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Invalid request body");
    const WPCloneRequest& r = *bound;
    // The located site supplies the user and directory for everything below, in place of the names
    // in the request.
    auto site = frame_.locate(
        ctx,
        {.linuxUsername = r.linuxUsername, .documentRoot = r.documentRoot, .wpPath = r.wpPath});
    if (!site) return;
    // Held until the method returns, so the lock covers the file copy, the database work and the
    // publishing.
    auto busy = lockStagingCustomer(ctx, site->user);
    if (!busy) return;
    const std::string& user = site->user;
    // Takes the context and answers its own refusals, hence the bare return. It has to precede the
    // wp-cli calls on the copy, which need the installation's files at the target path.
    auto target = prepareCMSClone(ctx, *cfg_, user, site->dir, r.targetPath, r.targetURL,
                                  r.stagingDomain, r.phpVersion);
    if (!target) return;
    // An unreadable DB_USER is treated as empty: the pattern check and the grant are skipped and
    // the clone continues. A name that is present is checked here, before a database is created,
    // so a bad one leaves no empty database behind.
    const std::string dbUser = wordpress::wpCLI(*site, {"config", "get", "DB_USER"}).value_or("");
    if (!dbUser.empty() && !patterns::matches(patterns::dbUserPattern(), dbUser)) {
        return ctx.envelope(500, nullptr, "invalid_db_user",
                            "Ungültiger DB-Benutzer in wp-config.php");
    }
    auto stagingDB = createStagingDatabase();
    if (!stagingDB) {
        return ctx.envelope(500, nullptr, stagingDB.error().text(), "DB-Export fehlgeschlagen");
    }
    // The copy keeps the live DB_USER in its wp-config.php, so that account needs rights on the
    // new database before the import can connect to it.
    if (!dbUser.empty()) grantStagingDatabase(*stagingDB, dbUser);

    // The dump goes where only the customer can reach it: its private temporary directory,
    // made by the customer, under a name no one can guess; wp-cli writes and reads it as the
    // customer, who removes it afterwards.
    const std::string tmpDir = customer::customerTmpDir(user);
    // The database name and the random part are joined into one file name: a directory "/t" and a
    // database "d" give "/t/d_<hex>.sql".
    const std::string dump = tmpDir + "/" + *stagingDB + "_" + text::randomHex(8) + ".sql";
    (void)wordpress::customerFileToolSucceeds(*site, {"mkdir", "-p", "-m", "0700", "--", tmpDir});
    // The --single-transaction option reads a consistent state of transactional tables without
    // locking them, so the live site can go on writing during the export.
    auto exported =
        wordpress::wpCLICmd(*site, {"db", "export", "--single-transaction", dump},
                            {.capture = exec::Capture::combined, .stop = ctx.stopToken()});
    // Covers a command that gave no result as well as one that ran and failed. The dump may be
    // half written in either case, so it is removed first.
    if (!exported || !exported->ok()) {
        (void)wordpress::customerFileToolSucceeds(*site, {"rm", "-f", "--", dump});
        // The reason comes from whichever of the two failed; `out` exists only when the command
        // ran, so the answer's last part is empty otherwise.
        std::string why = exported ? exported->failure().text() : exported.error().text();
        return ctx.envelope(500, nullptr,
                            fmt::format("export: {}: {}", why, exported ? exported->out : ""),
                            "DB-Export fehlgeschlagen");
    }
    // From here on `copy` directs wp-cli at the staging directory. Its wp-config.php was copied
    // from the live site, so DB_NAME is set before the import, which loads into the database named
    // there.
    const wordpress::WPSite copy{.dir = r.targetPath, .user = user};
    (void)wordpress::wpCLI(copy, {"config", "set", "DB_NAME", *stagingDB});
    // The result is tested after the removal, so the dump does not outlive a failed import.
    auto imported = wordpress::wpCLI(copy, {"db", "import", dump});
    (void)wordpress::customerFileToolSucceeds(*site, {"rm", "-f", "--", dump});
    if (!imported) {
        return ctx.envelope(500, nullptr, imported.error().text(),
                            "DB-Import in Staging fehlgeschlagen");
    }
    auto siteURL = wordpress::wpCLI(*site, {"option", "get", "siteurl"});
    // The stored URL is replaced only when it could be read and a target is given. The --precise
    // option makes wp-cli do the replacement in PHP, which handles URLs inside serialized values.
    if (siteURL && !siteURL->empty() && !r.targetURL.empty()) {
        (void)wordpress::wpCLI(copy, {"search-replace", *siteURL, r.targetURL, "--all-tables",
                                      "--precise", "--skip-columns=guid"});
    }

    // Publishing comes last, once the copy has its own database and URL; the text passed here is
    // the warning for a pool that could not be widened.
    const std::string published = publishCMSCopy(
        *cfg_, user, *target, r.targetPath,
        "staging: failed to widen open_basedir (staging may return 'No input file specified')");
    logInfo("staging environment created",
            {{"username", user}, {"staging_path", r.targetPath}, {"staging_db", *stagingDB}});
    ctx.envelope(200,
                 Json{{"staging_path", r.targetPath},
                      {"staging_url", r.targetURL},
                      {"staging_db_name", *stagingDB},
                      {"nginx_config_path", published}},
                 nullptr, "Staging-Kopie erfolgreich erstellt");
}

}  // namespace tamrel::staging
