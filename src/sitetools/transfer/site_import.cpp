#include <chrono>

#include "core/config/config.hpp"
#include "core/fs/customer_fs_rights.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/http/multipart.hpp"
#include "core/log/log.hpp"
#include "sites/accounts/customer_user.hpp"
#include "sitetools/transfer/customer_home.hpp"
#include "sitetools/transfer/home_archive_reader.hpp"
#include "sitetools/transfer/site_transfer_routes.hpp"

namespace tamrel::sitetools {

namespace {

// The home as site creation leaves it: everything below it the customer's with the group
// www-data (the customer's logs directory stays root's), the home itself 0710, through which the
// web server's user reaches the document roots.
void handBackHome(const TransferHome& home) {
    if (auto ok = sites::chownDir(home.path, home.user, "www-data"); !ok) {
        logWarn("chown after import failed",
                {{"username", home.user}, {"output", ok.error().text()}});
    }
    if (auto ok = sites::chmodDir(home.path, "710"); !ok) {
        logWarn("chmod webroot after import failed",
                {{"username", home.user}, {"output", ok.error().text()}});
    }
}

}  // namespace

void ImportSite(http::Context& ctx, const Config* cfg) {
    auto home = openTransferHome(ctx, {"site not found — provision first",
                                       "Site nicht gefunden — bitte zuerst provisionieren"});
    if (!home) return;
    auto form = http::readMultipartForm(ctx);
    http::FormFile* upload = form ? form->file("file") : nullptr;
    if (upload == nullptr) {
        return ctx.envelope(400, nullptr, form ? "no such file" : form.error().text(),
                            "Kein Datei-Upload gefunden (Feld: file)");
    }
    auto owner = host::lookupUserAccount(home->user);
    if (!owner) return ctx.envelope(500, nullptr, owner.error().text(), "Import fehlgeschlagen");
    ImportBounds bounds{.maxBytes = cfg->siteImport.maxBytes,
                        .deadline = std::chrono::steady_clock::now() +
                                    std::chrono::seconds(cfg->siteImport.timeoutSeconds),
                        .stop = ctx.stopToken()};
    ImportOutcome outcome;
    {
        // Written with the customer's rights: its files, within its quota.
        auto rights = fs::CustomerFsRights::take(owner->uid, owner->gid);
        if (!rights) {
            return ctx.envelope(500, nullptr, rights.error().text(), "Import fehlgeschlagen");
        }
        outcome =
            readHomeArchive(upload->content.get(), home->dir.get(), home->path, owner->uid, bounds);
    }
    // What was written belongs to the customer even when the import stopped half-way, so the
    // customer can still change or remove it.
    if (outcome.changed || !outcome.failure) handBackHome(*home);
    if (outcome.failure) {
        const ImportFailure& failed = *outcome.failure;
        return ctx.envelope(failed.status, nullptr, failed.error, failed.message);
    }
    logInfo("site imported",
            {{"username", home->user}, {"files", static_cast<std::int64_t>(outcome.files)}});
    ctx.envelope(200, Json{{"files", outcome.files}}, nullptr, "Import abgeschlossen");
}

}  // namespace tamrel::sitetools
