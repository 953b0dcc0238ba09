// POST /api/v1/joomla/clone: a Joomla installation copied into a staging directory of the same
// home, with a new staging database and a staging vhost.
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "joomla/joomla_config.hpp"
#include "staging/app_database.hpp"
#include "staging/cms_staging_clone.hpp"
#include "staging/customer_file_edit.hpp"
#include "staging/joomla_staging_config.hpp"
#include "staging/staging_customer.hpp"
#include "staging/staging_handlers.hpp"

namespace tamrel::staging {

namespace {

// Body of the clone request. The last two members are bound with field rather than requiredField,
// so a request may leave out the staging domain and the PHP version.
struct JoomlaCloneRequest {
    std::string linuxUsername;
    std::string documentRoot;
    std::string joomlaPath;
    std::string targetPath;
    std::string targetURL;
    std::string stagingDomain;
    std::string phpVersion;

    static constexpr auto fields() {
        using R = JoomlaCloneRequest;
        return std::tuple{requiredField("linux_username", &R::linuxUsername),
                          requiredField("document_root", &R::documentRoot),
                          requiredField("joomla_path", &R::joomlaPath),
                          requiredField("target_path", &R::targetPath),
                          requiredField("target_url", &R::targetURL),
                          field("staging_domain", &R::stagingDomain),
                          field("php_version", &R::phpVersion)};
    }
};

// The copy's configuration.php names the staging database and, where it sets $live_site, the
// staging URL (without trailing "/"), each value quoted as PHP reads it.
void pointCopyAt(const joomla::JoomlaSite& copy, const std::string& database,
                 std::string_view targetURL) {
    while (targetURL.ends_with('/')) targetURL.remove_suffix(1);
    // The callback gets the whole file and returns the whole new text. Both edits work on the same
    // string, the second on the result of the first.
    auto edited = editCustomerFile(
        copy.home, copy.dir, "configuration.php",
        [&](std::string text) -> std::optional<std::string> {
            // Without a result from setJoomlaValue the text stays as it was and the next edit
            // still runs.
            if (auto changed = setJoomlaValue(text, "db", *phpSingleQuoted(database))) {
                text = std::move(*changed);
            }
            // A URL that cannot be written as a PHP string skips this edit alone; the database
            // name set above is kept.
            if (auto url = phpSingleQuoted(targetURL)) {
                if (auto changed = setJoomlaValue(text, "live_site", *url))
                    text = std::move(*changed);
            }
            return text;
        });
    if (!edited)
        logWarn("joomla staging: configuration.php of the copy left alone",
                {{"error", edited.error()}});
}

}  // namespace

// Runs the clone in the order its parts depend on each other: files, database, configuration.php,
// vhost. A step that fails answers the request and ends it there, so no later step sees a
// half-made input.
void JoomlaHandler::Clone(http::Context& ctx) const {
    auto bound = ctx.bindJson<JoomlaCloneRequest>();
    if (!bound) return ctx.envelope(400, nullptr, bound.error().text(), "Invalid request body");
    const JoomlaCloneRequest& r = *bound;
    auto site = frame_.locate(ctx, {.linuxUsername = r.linuxUsername,
                                    .documentRoot = r.documentRoot,
                                    .joomlaPath = r.joomlaPath});
    // No answer is written here or after the next two checks: each of these helpers is given ctx
    // to answer its own refusal.
    if (!site) return;
    // The result stays in scope until the handler returns, so the customer stays locked from
    // before the files are copied until the vhost is published.
    auto busy = lockStagingCustomer(ctx, site->user);
    if (!busy) return;
    auto target = prepareCMSClone(ctx, *cfg_, site->user, site->dir, r.targetPath, r.targetURL,
                                  r.stagingDomain, r.phpVersion);
    if (!target) return;

    // The live account and database name are read before the staging database is created, so an
    // unreadable configuration leaves no empty database behind.
    auto live = joomlaDatabaseOf(*site);
    if (!live) return ctx.envelope(500, nullptr, live.error().text(), "DB-Export fehlgeschlagen");
    auto stagingDB = createStagingDatabase();
    if (!stagingDB) {
        return ctx.envelope(500, nullptr, stagingDB.error().text(), "DB-Export fehlgeschlagen");
    }
    // The copy keeps the live account, which gets the staging database too; the copy runs
    // with that account's rights alone.
    if (!live->user.empty()) grantStagingDatabase(*stagingDB, live->user);
    // All but the name is taken over from the live database, the account included. The grant above
    // therefore has to come before the copy, which loads the new database through that account.
    AppDatabase staging = *live;
    staging.name = *stagingDB;
    if (auto copied = copyAppDatabase(*live, staging, {.stop = ctx.stopToken()}); !copied) {
        // The error text tells the two halves apart: one beginning with "dump:" is answered as a
        // failed export, all others as a failed import. Changing that prefix in copyAppDatabase
        // changes the answer here.
        const bool dumpFailed = copied.error().text().starts_with("dump:");
        return ctx.envelope(
            500, nullptr, copied.error().text(),
            dumpFailed ? "DB-Export fehlgeschlagen" : "DB-Import in Staging fehlgeschlagen");
    }
    // Only the directory differs from the live site, since the copy lies in the same home and
    // belongs to the same user. Its configuration.php came with the copied files and names the
    // live database until the next call edits it, which is why the vhost is published only
    // afterwards.
    const joomla::JoomlaSite copy{.dir = r.targetPath, .user = site->user, .home = site->home};
    pointCopyAt(copy, *stagingDB, r.targetURL);

    // Gives a plain string and no error, so from here on the request is answered with 200; the
    // string goes out as nginx_config_path.
    const std::string published = publishCMSCopy(*cfg_, site->user, *target, r.targetPath,
                                                 "joomla staging: failed to widen open_basedir");
    logInfo("joomla staging created",
            {{"username", site->user}, {"staging_path", r.targetPath}, {"staging_db", *stagingDB}});
    ctx.envelope(200,
                 Json{{"staging_path", r.targetPath},
                      {"staging_url", r.targetURL},
                      {"staging_db_name", *stagingDB},
                      {"nginx_config_path", published}},
                 nullptr, "Staging-Kopie erfolgreich erstellt");
}

void JoomlaHandler::DeleteStaging(http::Context& ctx) const {
    const Config& cfg = *cfg_;
    // The lookup runs inside deleteCMSStaging, which gets the directory's database name or the
    // reason there is none.
    deleteCMSStaging(
        ctx, cfg,
        [&cfg](const std::string& dir, const std::string& user) -> Result<std::string> {
            auto copy = joomla::joomlaSiteAt(cfg.webRoot, dir);
            if (!copy) return std::unexpected(copy.error());
            if (copy->user != user) return fail("the staging copy is another customer's");
            auto db = joomlaDatabaseOf(*copy);
            if (!db) return std::unexpected(db.error());
            return db->name;
        },
        "joomla staging deleted");
}

}  // namespace tamrel::staging
