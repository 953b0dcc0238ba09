// The routes that change one path of a customer's home: write, mkdir, rename, delete, chmod.
#include <cstdint>
#include <tuple>

#include "core/http/context.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/filemanager_answer.hpp"
#include "sitetools/files/filemanager_handler.hpp"
#include "sitetools/files/path_changes.hpp"

namespace tamrel::sitetools {

namespace {

// Each handler here runs the same stages: read the request, resolve its path under webRoot for the
// given username, hand the resolved path to one function of path_changes, and answer. A stage that
// fails answers at once and ends the request, so nothing on disk changes before the path has
// resolved. Binding failures give 400 and resolving failures 403, while a refusal from the change
// itself goes out through answerFileRefusal. The handlers share only webRoot and keep nothing
// between requests.
struct fmWriteRequest {
    std::string Username;
    std::string Path;
    std::string Content;

    // Content is the one field not required: a request without it leaves the string empty, and
    // writeCustomerFile then truncates the file to zero bytes.
    static constexpr auto fields() {
        using R = fmWriteRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("path", &R::Path).path(), field("content", &R::Content)};
    }
};

struct fmMkdirRequest {
    std::string Username;
    std::string Path;

    static constexpr auto fields() {
        using R = fmMkdirRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("path", &R::Path).path()};
    }
};

struct fmRenameRequest {
    std::string Username;
    std::string From;
    std::string To;

    static constexpr auto fields() {
        using R = fmRenameRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("from", &R::From).path(),
                          requiredField("to", &R::To).path()};
    }
};

struct fmChmodRequest {
    std::string Username;
    std::string Path;
    // JSON has no octal numbers, so the mode arrives by its decimal value: 0755 is sent as 493.
    std::uint32_t Mode = 0;

    static constexpr auto fields() {
        using R = fmChmodRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("path", &R::Path).path(), requiredField("mode", &R::Mode)};
    }
};

}  // namespace

void FileManagerHandler::Write(http::Context& ctx) const {
    auto request = ctx.bindJson<fmWriteRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto path = resolveCustomerPath(webRoot, request->Username, request->Path);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto written = writeCustomerFile(*path, request->Content);
    if (!written) return answerFileRefusal(ctx, written.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void FileManagerHandler::Mkdir(http::Context& ctx) const {
    auto request = ctx.bindJson<fmMkdirRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto path = resolveCustomerPath(webRoot, request->Username, request->Path);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto made = makeCustomerDirectory(*path);
    if (!made) return answerFileRefusal(ctx, made.error());
    // Also the answer when the directory was already there, since makeCustomerDirectory takes
    // EEXIST for success.
    ctx.envelope(201, nullptr, nullptr, "Created");
}

void FileManagerHandler::Rename(http::Context& ctx) const {
    auto request = ctx.bindJson<fmRenameRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto from = resolveCustomerPath(webRoot, request->Username, request->From);
    // The prefix tells the caller which end failed; renameCustomerEntry uses the same two words
    // for a link found later on the way.
    if (!from) return answerFileFailure(ctx, 403, "source: " + from.error().text());
    auto to = resolveCustomerPath(webRoot, request->Username, request->To);
    if (!to) return answerFileFailure(ctx, 403, "destination: " + to.error().text());
    // renameat replaces a file that already stands at the destination, so an existing target file
    // is not reported as a conflict.
    auto renamed = renameCustomerEntry(*from, *to);
    if (!renamed) return answerFileRefusal(ctx, renamed.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void FileManagerHandler::Delete(http::Context& ctx) const {
    // The parameters come from the query string, so there is no body to bind and no 400 branch. A
    // missing one becomes an empty string and is left to resolveCustomerPath; a path that resolves
    // to the home itself is refused later by deleteCustomerEntry.
    auto path = resolveCustomerPath(webRoot, std::string(ctx.query("username").value_or("")),
                                    ctx.query("path").value_or(""));
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    auto deleted = deleteCustomerEntry(*path);
    if (!deleted) return answerFileRefusal(ctx, deleted.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void FileManagerHandler::Chmod(http::Context& ctx) const {
    auto request = ctx.bindJson<fmChmodRequest>();
    if (!request) return answerFileFailure(ctx, 400, request.error().text());
    auto path = resolveCustomerPath(webRoot, request->Username, request->Path);
    if (!path) return answerFileFailure(ctx, 403, path.error().text());
    // The bound is octal: 0777 (511) is the highest mode let through, 01000 (512) the first
    // refused, and 04755 fails as well. setCustomerMode does not check this again, so the test
    // must stay ahead of it.
    if (request->Mode >= 01000) {
        return answerFileFailure(ctx, 400, "invalid mode: setuid/setgid/sticky bits not allowed");
    }
    auto changed = setCustomerMode(*path, request->Mode);
    if (!changed) return answerFileRefusal(ctx, changed.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::sitetools
