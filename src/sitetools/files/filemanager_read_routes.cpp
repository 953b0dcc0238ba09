// The routes that read a customer's home: list, read, download, disk usage.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <tuple>

#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"
#include "core/http/content_disposition.hpp"
#include "core/http/context.hpp"
#include "core/http/file_answer.hpp"
#include "core/json/fields.hpp"
#include "sites/lifecycle/dir_size.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/editor_file.hpp"
#include "sitetools/files/file_listing.hpp"
#include "sitetools/files/filemanager_answer.hpp"
#include "sitetools/files/filemanager_handler.hpp"

namespace tamrel::sitetools {

namespace {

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
        return std::tuple{field("path", &HomeUsage::path), field("bytes", &HomeUsage::bytes)};
    }
};

// The file the query names, held open; answers the refusal itself and gives nothing when the
// path is refused or missing.
struct QueriedEntry {
    CustomerPath path;
    HeldEntry held;
};

std::optional<QueriedEntry> holdQueriedFile(http::Context& ctx, std::string_view webRoot) {
    auto path = resolveQuery(ctx, webRoot);
    if (!path) {
        answerFileFailure(ctx, 403, path.error().text());
        return std::nullopt;
    }
    auto held = holdEntry(*path);
    if (!held) {
        if (leavesHome(held.error())) {
            answerFileFailure(ctx, 403, held.error().text());
        } else {
            answerFileFailure(ctx, 404, "file not found");
        }
        return std::nullopt;
    }
    return QueriedEntry{std::move(*path), std::move(*held)};
}

}  // namespace

void FileManagerHandler::List(http::Context& ctx) const {
    auto path = resolveQuery(ctx, webRoot);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto held = holdEntry(*path);
    if (!held) return answerPathFailure(ctx, held.error(), 404, "directory not found");
    if (!S_ISDIR(held->st.st_mode)) {
        return answerFileFailure(ctx, 500, fs::sysError("open", path->absolute, ENOTDIR).text());
    }
    auto listing = listDirectory(held->fd.get(), path->relative, path->absolute);
    if (!listing) return answerFileFailure(ctx, 500, listing.error().text());
    ctx.envelope(200, std::move(*listing), nullptr, "OK");
}

void FileManagerHandler::Read(http::Context& ctx) const {
    auto path = resolveQuery(ctx, webRoot);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto file = readFileForEditor(*path);
    if (!file) return answerFileRefusal(ctx, file.error());
    ctx.envelope(200, toJson(*file), nullptr, "OK");
}

void FileManagerHandler::Download(http::Context& ctx) const {
    auto queried = holdQueriedFile(ctx, webRoot);
    if (!queried) return;
    const CustomerPath& path = queried->path;
    const HeldEntry& held = queried->held;
    // Directories, FIFOs, sockets and devices are no files to download; the special ones are
    // never opened, so nothing blocks on them.
    if (!S_ISREG(held.st.st_mode)) return answerFileFailure(ctx, 404, "file not found");
    if (foreignHardLink(held.st, path.account.uid)) {
        return answerFileFailure(ctx, 403, outsideCustomerDirectory);
    }
    auto fd = reopenHeld(held.fd.get(), O_RDONLY, path.absolute);
    if (!fd) return answerFileFailure(ctx, 500, fd.error().text());
    std::string_view name = fs::baseName(path.absolute);
    ctx.setHeader("Content-Disposition", http::attachmentDisposition(name));
    if (auto sent = http::answerFile(ctx, fd->get(), name); !sent && !ctx.written()) {
        ctx.removeHeader("Content-Disposition");
        answerFileFailure(ctx, 500, sent.error().text());
    }
}

void FileManagerHandler::DiskUsage(http::Context& ctx) const {
    auto path = resolveCustomerPath(webRoot, queryText(ctx, "username"), "",
                                    customer::MissingAccount::allow);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    HomeUsage usage{.path = path->home, .bytes = sites::dirSize(path->home)};
    ctx.envelope(200, toJson(usage), nullptr, "OK");
}

}  // namespace tamrel::sitetools
