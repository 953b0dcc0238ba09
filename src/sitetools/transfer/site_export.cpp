#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "sitetools/transfer/customer_home.hpp"
#include "sitetools/transfer/home_archive_writer.hpp"
#include "sitetools/transfer/site_transfer_routes.hpp"

namespace tamrel::sitetools {

void ExportSite(http::Context& ctx) {
    auto home = openTransferHome(ctx, {"site not found", "Site nicht gefunden"});
    if (!home) return;
    ctx.setHeader("Content-Disposition", "attachment; filename=" + home->user + ".tar.gz");
    ctx.beginStream(200, "application/gzip");
    auto written = writeHomeArchive(home->dir.get(), home->path, [&ctx](std::string_view piece) {
        return ctx.writeStream(piece);
    });
    if (!written) {
        // Returning without ending the stream cuts the answer off: the status went out with the
        // first bytes, so only a broken archive can tell the panel that files are missing.
        logError("site export walk failed", {{"username", home->user}, {"error", written.error()}});
        return;
    }
    ctx.endStream();
    logInfo("site exported", {{"username", home->user}});
}

}  // namespace tamrel::sitetools
