// POST /api/v1/filemanager/upload: the files of a multipart form stored in a directory of the
// customer's home.
#include <sys/stat.h>

#include "core/http/context.hpp"
#include "core/http/multipart.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/filemanager_answer.hpp"
#include "sitetools/files/filemanager_handler.hpp"
#include "sitetools/files/upload_store.hpp"

namespace tamrel::sitetools {

void FileManagerHandler::Upload(http::Context& ctx) const {
    std::string user(ctx.query("username").value_or(""));
    // Unlike the reading routes, this one leaves MissingAccount at its default, refuse, so a name
    // without an account gets a 403 and nothing is stored.
    auto dir = resolveCustomerPath(webRoot, user, ctx.query("path").value_or(""));
    if (!dir) return answerFileFailure(ctx, 403, dir.error().text());
    auto held = holdEntry(*dir);
    // An escape is told apart first; any other failure to hold the directory, a missing one
    // included, shares the 400 below.
    if (!held && leavesHome(held.error())) return answerFileFailure(ctx, 403, held.error().text());
    // The test of `held` comes first because held->st may be read only when there is a value.
    if (!held || !S_ISDIR(held->st.st_mode)) {
        return answerFileFailure(ctx, 400, "destination must be an existing directory");
    }
    // Read only after the destination has passed, so a bad one is refused before the form is
    // parsed.
    auto form = http::readMultipartForm(ctx);
    if (!form) return answerFileFailure(ctx, 400, form.error().text());
    std::vector<http::FormFile*> files = form->filesOf("files");
    if (files.empty()) return answerFileFailure(ctx, 400, "no files provided");

    // Takes the held directory along with its path, so the entry just examined is at hand for
    // storing and need not be looked up again by name.
    auto stored = storeUploadedFiles(*dir, *held, files);
    if (!stored) return answerFileRefusal(ctx, stored.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::sitetools
