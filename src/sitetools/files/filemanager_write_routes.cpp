// The routes that change one path of a customer's home: write, mkdir, rename, delete, chmod.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <tuple>

#include "core/fs/owner_mode.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/fs/sys_error.hpp"
#include "core/fs/write_all.hpp"
#include "core/http/context.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/filemanager_answer.hpp"
#include "sitetools/files/filemanager_handler.hpp"

namespace tamrel::sitetools {

namespace {

struct fmWriteRequest {
    std::string Username;
    std::string Path;
    std::string Content;

    static constexpr auto fields() {
        using R = fmWriteRequest;
        return std::tuple{requiredField("username", &R::Username), requiredField("path", &R::Path),
                          field("content", &R::Content)};
    }
};

struct fmMkdirRequest {
    std::string Username;
    std::string Path;

    static constexpr auto fields() {
        using R = fmMkdirRequest;
        return std::tuple{requiredField("username", &R::Username), requiredField("path", &R::Path)};
    }
};

struct fmRenameRequest {
    std::string Username;
    std::string From;
    std::string To;

    static constexpr auto fields() {
        using R = fmRenameRequest;
        return std::tuple{requiredField("username", &R::Username), requiredField("from", &R::From),
                          requiredField("to", &R::To)};
    }
};

struct fmChmodRequest {
    std::string Username;
    std::string Path;
    std::uint32_t Mode = 0;

    static constexpr auto fields() {
        using R = fmChmodRequest;
        return std::tuple{requiredField("username", &R::Username), requiredField("path", &R::Path),
                          requiredField("mode", &R::Mode)};
    }
};

// The customer becomes owner and group of what the agent wrote for them; a failure changes
// nothing for the answer.
void handOver(int fd, const CustomerPath& path) {
    (void)::fchownat(fd, "", path.account.uid, path.account.gid, AT_EMPTY_PATH);
}

Result<void> writeWhole(const CustomerPath& path, std::string_view content) {
    auto parent = holdParent(path);
    if (!parent) return std::unexpected(parent.error());
    // O_NONBLOCK: a FIFO standing there fails at once instead of waiting for a reader.
    fs::UniqueFd fd(::openat(parent->fd.get(), parent->name.c_str(),
                             O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                             0644));
    if (!fd) {
        if (errno == ELOOP)
            return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
        return std::unexpected(fs::sysError("open", path.absolute, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(fs::sysError("stat", path.absolute, errno));
    if (!S_ISREG(st.st_mode))
        return fail(fmt::format("write {}: not a regular file", path.absolute));
    if (foreignHardLink(st, path.account.uid)) {
        return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
    }
    if (::ftruncate(fd.get(), 0) != 0) {
        return std::unexpected(fs::sysError("truncate", path.absolute, errno));
    }
    if (auto ok = fs::writeAll(fd.get(), content, path.absolute); !ok) return ok;
    handOver(fd.get(), path);
    return {};
}

// Makes the directory with its missing parents below the home (never the home itself), walking
// one component at a time without following links; each directory it creates is handed to the
// customer. Returns a handle on the last directory.
Result<fs::UniqueFd> makeDirectories(const CustomerPath& path) {
    fs::UniqueFd dir(::open(path.home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(fs::sysError("mkdir", path.home, errno));
    std::string current = path.home;
    std::string_view rest = path.relative;
    while (!rest.empty()) {
        std::string name(rest.substr(0, rest.find('/')));
        rest.remove_prefix(std::min(rest.size(), name.size() + 1));
        current += "/" + name;
        const bool created = ::mkdirat(dir.get(), name.c_str(), 0755) == 0;
        if (!created && errno != EEXIST) {
            return std::unexpected(fs::sysError("mkdir", current, errno));
        }
        fs::UniqueFd next(
            ::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            int err = errno;
            struct stat st {};
            if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return fail(std::string(outsideCustomerDirectory), ErrorCode::invalidInput);
            }
            return std::unexpected(fs::sysError("mkdir", current, err));
        }
        // What this request created belongs to the customer, through the handle just opened
        // without following a link; directories that were there keep their owner.
        if (created) handOver(next.get(), path);
        dir = std::move(next);
    }
    return dir;
}

}  // namespace

void FileManagerHandler::Write(http::Context& ctx) const {
    auto request = ctx.bindJson<fmWriteRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto path = resolveCustomerPath(webRoot, request->Username, request->Path);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    if (auto ok = writeWhole(*path, request->Content); !ok) {
        return answerPathFailure(ctx, ok.error());
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void FileManagerHandler::Mkdir(http::Context& ctx) const {
    auto request = ctx.bindJson<fmMkdirRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto path = resolveCustomerPath(webRoot, request->Username, request->Path);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto made = makeDirectories(*path);
    if (!made) return answerPathFailure(ctx, made.error());
    // The directory asked for goes to the customer even when it was there; the home stays as
    // it is.
    if (!path->relative.empty()) handOver(made->get(), *path);
    ctx.envelope(201, nullptr, nullptr, "Created");
}

void FileManagerHandler::Rename(http::Context& ctx) const {
    auto request = ctx.bindJson<fmRenameRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto from = resolveCustomerPath(webRoot, request->Username, request->From);
    if (!from) return answerFileFailure(ctx, 403, "source: " + from.error().text());
    auto to = resolveCustomerPath(webRoot, request->Username, request->To);
    if (!to) return answerFileFailure(ctx, 403, "destination: " + to.error().text());
    if (from->relative.empty() || to->relative.empty()) {
        return answerFileFailure(ctx, 403, "cannot rename the site root directory");
    }
    // Both ends are opened beneath the home; the rename acts on the last components themselves,
    // so a link is renamed, never followed.
    auto fromParent = holdParent(*from);
    if (!fromParent) {
        if (leavesHome(fromParent.error())) {
            return answerFileFailure(ctx, 403, "source: " + fromParent.error().text());
        }
        return answerFileFailure(ctx, 500, fromParent.error().text());
    }
    auto toParent = holdParent(*to);
    if (!toParent) {
        if (leavesHome(toParent.error())) {
            return answerFileFailure(ctx, 403, "destination: " + toParent.error().text());
        }
        return answerFileFailure(ctx, 500, toParent.error().text());
    }
    if (::renameat(fromParent->fd.get(), fromParent->name.c_str(), toParent->fd.get(),
                   toParent->name.c_str()) != 0) {
        return answerFileFailure(
            ctx, 500, fs::sysError("rename", from->absolute + " " + to->absolute, errno).text());
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void FileManagerHandler::Delete(http::Context& ctx) const {
    auto path = resolveCustomerPath(webRoot, std::string(ctx.query("username").value_or("")),
                                    ctx.query("path").value_or(""));
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    if (path->relative.empty()) {
        return answerFileFailure(ctx, 403, "cannot delete the site root directory");
    }
    auto parent = holdParent(*path);
    if (!parent) {
        // Nothing to remove where the way to it does not exist.
        if (errorIs(parent.error(), ErrorCode::notFound)) {
            return ctx.envelope(200, nullptr, nullptr, "OK");
        }
        return answerPathFailure(ctx, parent.error());
    }
    if (auto ok = fs::removeEntryAt(parent->fd.get(), parent->name, path->absolute); !ok) {
        return answerFileFailure(ctx, 500, ok.error().text());
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void FileManagerHandler::Chmod(http::Context& ctx) const {
    auto request = ctx.bindJson<fmChmodRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto path = resolveCustomerPath(webRoot, request->Username, request->Path);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    if (request->Mode >= 01000) {
        return answerFileFailure(ctx, 400, "invalid mode: setuid/setgid/sticky bits not allowed");
    }
    auto held = holdEntry(*path);
    if (!held) return answerPathFailure(ctx, held.error());
    if (foreignHardLink(held->st, path->account.uid)) {
        return answerFileFailure(ctx, 403, outsideCustomerDirectory);
    }
    if (auto ok = fs::setModeOfHandle(held->fd.get(), path->absolute, request->Mode); !ok) {
        return answerFileFailure(ctx, 500, ok.error().text());
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::sitetools
