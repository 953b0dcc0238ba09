// The routes that read a customer's home: list, read, download, disk usage.
#include <cstdint>
#include <tuple>

#include "core/http/content_disposition.hpp"
#include "core/http/context.hpp"
#include "core/http/file_answer.hpp"
#include "core/json/fields.hpp"
#include "sites/lifecycle/dir_size.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/download_file.hpp"
#include "sitetools/files/editor_file.hpp"
#include "sitetools/files/filemanager_answer.hpp"
#include "sitetools/files/filemanager_handler.hpp"
#include "sitetools/files/home_directory.hpp"

namespace tamrel::sitetools {

namespace {

// An absent parameter becomes "". As a path that means the home itself; as a user name it goes
// through the account check like any other value.
std::string queryText(const http::Context& ctx, std::string_view name) {
    return std::string(ctx.query(name).value_or(""));
}

// These routes only read, so a name without an account is answered with what its home holds.
Result<CustomerPath> resolveQuery(const http::Context& ctx, std::string_view webRoot) {
    return resolveCustomerPath(webRoot, queryText(ctx, "username"), queryText(ctx, "path"),
                               customer::MissingAccount::allow);
}

// The disk usage answer.
struct HomeUsage {
    std::string path;
    std::int64_t bytes = 0;

    static constexpr auto fields() {
        return std::tuple{field("path", &HomeUsage::path).path(),
                          field("bytes", &HomeUsage::bytes)};
    }
};

}  // namespace

void FileManagerHandler::List(http::Context& ctx) const {
    auto path = resolveQuery(ctx, webRoot);
    // Every failed resolve answers 403 with its own text, whether the user name or the path was
    // refused.
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto listing = listHomeDirectory(*path);
    // From here on the refusal brings its own status and texts, so it is passed on unchanged.
    if (!listing) return answerFileRefusal(ctx, listing.error());
    ctx.envelope(200, std::move(*listing), nullptr, "OK");
}

void FileManagerHandler::Read(http::Context& ctx) const {
    auto path = resolveQuery(ctx, webRoot);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto file = readFileForEditor(*path);
    // The status is already chosen: 400 for a directory or special file, 403 for an escape or
    // foreign hard link, 404, 413 for size, or 500 for a failed open or read.
    if (!file) return answerFileRefusal(ctx, file.error());
    ctx.envelope(200, toJson(*file), nullptr, "OK");
}

void FileManagerHandler::Download(http::Context& ctx) const {
    auto path = resolveQuery(ctx, webRoot);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto file = openDownload(*path);
    if (!file) return answerFileRefusal(ctx, file.error());
    // Must precede answerFile, because headers can no longer change once the answer has begun. The
    // name offered is the last component of the path, without its directories.
    ctx.setHeader("Content-Disposition", http::attachmentDisposition(file->name));
    // answerFile gets only the raw descriptor number, so `file` has to stay alive until the call
    // returns. If sending fails after output has begun, no error answer can follow. Only while
    // nothing is written does a 500 take its place, and the header is removed first so that the
    // JSON error is not offered as a download.
    if (auto sent = http::answerFile(ctx, file->fd.get(), file->name); !sent && !ctx.written()) {
        ctx.removeHeader("Content-Disposition");
        answerFileFailure(ctx, 500, sent.error().text());
    }
}

void FileManagerHandler::DiskUsage(http::Context& ctx) const {
    // The "path" parameter is not consulted here: the empty path resolves to the home, so the
    // figure covers the home as a whole.
    auto path = resolveCustomerPath(webRoot, queryText(ctx, "username"), "",
                                    customer::MissingAccount::allow);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    HomeUsage usage{.path = path->home, .bytes = sites::dirSize(path->home)};
    ctx.envelope(200, toJson(usage), nullptr, "OK");
}

}  // namespace tamrel::sitetools
