/*
 * Takes an uploaded archive through to an imported home: it opens the home, reads the form, looks
 * up the account and hands all of it to importHome as one request. A step that fails ends the
 * handler, so nothing is unpacked until home, upload and account are all at hand.
 */
#include <chrono>

#include "core/config/config.hpp"
#include "core/host/group_id.hpp"
#include "core/host/user_account.hpp"
#include "core/http/context.hpp"
#include "core/http/multipart.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "sitetools/transfer/customer_home.hpp"
#include "sitetools/transfer/home_import.hpp"
#include "sitetools/transfer/site_transfer_routes.hpp"

namespace tamrel::sitetools {

void ImportSite(http::Context& ctx, const Config* cfg) {
    auto home = openTransferHome(ctx, {"site not found — provision first",
                                       "Site nicht gefunden — bitte zuerst provisionieren"});
    if (!home) return;
    auto form = http::readMultipartForm(ctx);
    http::FormFile* upload = form ? form->file("file") : nullptr;
    // A form that could not be read and one without the field both end here; only the error text
    // tells them apart.
    if (upload == nullptr) {
        return ctx.envelope(400, nullptr, form ? "no such file" : form.error().text(),
                            "Kein Datei-Upload gefunden (Feld: file)");
    }
    auto owner = host::lookupUserAccount(home->user);
    if (!owner) return ctx.envelope(500, nullptr, owner.error().text(), "Import fehlgeschlagen");
    // The request borrows both descriptors, so `form` and `home` must outlive the call. The
    // deadline is counted from here, after the form was read, so the time spent on that is not
    // included. A missing www-data group does not stop the import; it only costs the change of
    // owner afterwards.
    ImportOutcome outcome =
        importHome({.archiveFd = upload->content.get(),
                    .homeFd = home->dir.get(),
                    .homePath = home->path,
                    .owner = std::move(*owner),
                    .webGroup = host::groupId("www-data"),
                    .bounds = {.maxBytes = cfg->siteImport.maxBytes,
                               .deadline = std::chrono::steady_clock::now() +
                                           std::chrono::seconds(cfg->siteImport.timeoutSeconds),
                               .stop = ctx.stopToken()}});
    if (outcome.failure) {
        const ImportFailure& failed = *outcome.failure;
        // The answer does not say how many files were unpacked before the failure.
        return ctx.envelope(failed.status, nullptr, failed.error, failed.message);
    }
    logInfo("site imported",
            {{"username", home->user}, {"files", static_cast<std::int64_t>(outcome.files)}});
    ctx.envelope(200, toJson(ImportedFiles{.files = outcome.files}), nullptr,
                 "Import abgeschlossen");
}

}  // namespace tamrel::sitetools
