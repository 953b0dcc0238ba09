// The routes that read a customer's home: list, read, download, disk usage.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/fs/path_parts.hpp"
#include "core/fs/sys_error.hpp"
#include "core/http/content_disposition.hpp"
#include "core/http/context.hpp"
#include "core/http/file_answer.hpp"
#include "sites/lifecycle/dir_size.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/file_listing.hpp"
#include "sitetools/files/filemanager_answer.hpp"
#include "sitetools/files/filemanager_handler.hpp"

namespace tamrel::sitetools {

namespace {

constexpr off_t editorLimit = 2 << 20;

std::string queryText(const http::Context& ctx, std::string_view name) {
    return std::string(ctx.query(name).value_or(""));
}

// These routes only read, so a name without an account is answered with what its home holds.
Result<CustomerPath> resolveQuery(const http::Context& ctx, std::string_view webRoot) {
    return resolveCustomerPath(webRoot, queryText(ctx, "username"), queryText(ctx, "path"),
                               customer::MissingAccount::allow);
}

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

// Reads the whole file, refusing one that grew past the editor's limit since it was examined.
Result<std::string> readUpTo(int fd, off_t limit, const std::string& path) {
    std::string content;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(fs::sysError("read", path, errno));
        if (n == 0) return content;
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > static_cast<std::size_t>(limit)) {
            return fail("file too large for editor (max 2 MiB)", ErrorCode::invalidInput);
        }
    }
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
    auto queried = holdQueriedFile(ctx, webRoot);
    if (!queried) return;
    const CustomerPath& path = queried->path;
    const HeldEntry& held = queried->held;
    const struct stat& st = held.st;
    if (S_ISDIR(st.st_mode)) return answerFileFailure(ctx, 400, "path is a directory");
    // A FIFO, socket or device is never opened: reading it could block or have effects.
    if (!S_ISREG(st.st_mode)) return answerFileFailure(ctx, 400, "path is not a regular file");
    if (foreignHardLink(st, path.account.uid)) {
        return answerFileFailure(ctx, 403, outsideCustomerDirectory);
    }
    if (st.st_size > editorLimit) {
        return answerFileFailure(ctx, 413, "file too large for editor (max 2 MiB)");
    }
    auto fd = reopenHeld(held.fd.get(), O_RDONLY, path.absolute);
    if (!fd) return answerFileFailure(ctx, 500, fd.error().text());
    auto content = readUpTo(fd->get(), editorLimit, path.absolute);
    if (!content) {
        int status = errorIs(content.error(), ErrorCode::invalidInput) ? 413 : 500;
        return answerFileFailure(ctx, status, content.error().text());
    }
    ctx.envelope(200, Json{{"content", std::move(*content)}}, nullptr, "OK");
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
    ctx.envelope(200, Json{{"path", path->home}, {"bytes", sites::dirSize(path->home)}}, nullptr,
                 "OK");
}

}  // namespace tamrel::sitetools
