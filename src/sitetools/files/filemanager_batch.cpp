// The routes that act on several paths or whole trees: bulk delete, copy, move.
#include <cerrno>
#include <chrono>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/exec/customer_run.hpp"
#include "core/fs/remove_beneath.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/text/trim_space.hpp"
#include "sitetools/files/confined_entry.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/filemanager_handler.hpp"

namespace tamrel::sitetools {

namespace {

constexpr std::string_view outsideAllowed = "path outside allowed directory";

// A copy or move of a whole tree holds a worker of the shared pool; past this it is ended.
constexpr auto transferTimeout = std::chrono::minutes(10);

struct BulkDeleteRequest {
    std::string Username;
    std::vector<std::string> Paths;

    static constexpr auto fields() {
        using R = BulkDeleteRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("paths", &R::Paths)};
    }
};

struct TransferRequest {
    std::string Username;
    std::string From;
    std::string To;

    static constexpr auto fields() {
        using R = TransferRequest;
        return std::tuple{requiredField("username", &R::Username), requiredField("from", &R::From),
                          requiredField("to", &R::To)};
    }
};

void answerBatchFailure(http::Context& ctx, int status, std::string_view error) {
    ctx.envelope(status, nullptr, error, "");
}

// One path of a bulk delete; false when it counts as failed.
bool deleteOne(std::string_view webRoot, const std::string& user, const std::string& given) {
    auto path = resolveCustomerPath(webRoot, user, given);
    if (!path) {
        logWarn("bulk delete rejected: path traversal attempt",
                {{"username", user}, {"path", given}});
        return false;
    }
    if (path->relative.empty()) {
        logWarn("bulk delete rejected: refuses to delete customer root", {{"username", user}});
        return false;
    }
    auto parent = holdParent(*path);
    if (!parent && errorIs(parent.error(), ErrorCode::notFound)) return true;
    if (!parent && leavesHome(parent.error())) {
        logWarn("bulk delete rejected: path traversal attempt",
                {{"username", user}, {"path", given}});
        return false;
    }
    Result<void> removed = parent
                               ? fs::removeEntryAt(parent->fd.get(), parent->name, path->absolute)
                               : Result<void>(std::unexpected(parent.error()));
    if (!removed) {
        logWarn("bulk delete failed", {{"path", path->absolute}, {"error", removed.error()}});
        return false;
    }
    return true;
}

template <class T>
bool refusedAsOutside(const Result<T>& opened) {
    return !opened && leavesHome(opened.error());
}

struct Transfer {
    CustomerPath from;
    CustomerPath to;
};

// Both ends resolved, and opened beneath the home so far as they exist: a source that is or
// passes a link, or a destination whose directory does, is refused like a path outside.
std::optional<Transfer> resolveTransfer(http::Context& ctx, std::string_view webRoot,
                                        bool sourceItself) {
    auto request = ctx.bindJson<TransferRequest>();
    if (!request) {
        answerBatchFailure(ctx, 400, request.error().text());
        return std::nullopt;
    }
    auto from = resolveCustomerPath(webRoot, request->Username, request->From);
    auto to = resolveCustomerPath(webRoot, request->Username, request->To);
    bool confined = from && to;
    if (confined) {
        bool sourceOut =
            sourceItself ? refusedAsOutside(holdParent(*from)) : refusedAsOutside(holdEntry(*from));
        bool targetOut = to->relative.empty() ? refusedAsOutside(holdEntry(*to))
                                              : refusedAsOutside(holdParent(*to));
        confined = !sourceOut && !targetOut;
    }
    if (!confined) {
        answerBatchFailure(ctx, 403, outsideAllowed);
        return std::nullopt;
    }
    return Transfer{std::move(*from), std::move(*to)};
}

// Runs cp or mv with the customer's own rights: whatever a link or a swapped directory makes of
// the paths, the program reaches nothing the customer could not reach alone. It ends when the
// request does or at the time limit.
Result<exec::RunResult> runForCustomer(const http::Context& ctx, const Transfer& transfer,
                                       const std::vector<std::string>& argv) {
    return exec::runAsCustomer({.user = transfer.from.account.name, .workDir = transfer.from.home},
                               argv,
                               {.capture = exec::Capture::combined,
                                .deadline = std::chrono::steady_clock::now() + transferTimeout,
                                .stop = ctx.stopToken()});
}

std::string programFailure(std::string_view what, const Result<exec::RunResult>& run) {
    if (!run) return fmt::format("{} failed: {}", what, run.error().text());
    return fmt::format("{} failed: {}: {}", what, run->failure().text(), text::trimSpace(run->out));
}

}  // namespace

void FileManagerHandler::BulkDelete(http::Context& ctx) const {
    auto request = ctx.bindJson<BulkDeleteRequest>();
    if (!request) return answerBatchFailure(ctx, 400, request.error().text());
    int deleted = 0;
    int failed = 0;
    for (const std::string& given : request->Paths) {
        ++(deleteOne(webRoot, request->Username, given) ? deleted : failed);
    }
    ctx.envelope(200, Json{{"deleted", deleted}, {"failed", failed}}, nullptr,
                 fmt::format("{} gelöscht, {} fehlgeschlagen", deleted, failed));
}

void FileManagerHandler::Copy(http::Context& ctx) const {
    auto transfer = resolveTransfer(ctx, webRoot, false);
    if (!transfer) return;
    auto run = runForCustomer(ctx, *transfer,
                              {"cp", "-a", transfer->from.absolute, transfer->to.absolute});
    if (!run || !run->ok()) return answerBatchFailure(ctx, 500, programFailure("copy", run));
    ctx.envelope(200, nullptr, nullptr, "Kopiert");
}

void FileManagerHandler::Move(http::Context& ctx) const {
    auto transfer = resolveTransfer(ctx, webRoot, true);
    if (!transfer) return;
    // First one rename, on handles opened beneath the home: it moves the entry itself.
    auto from = holdParent(transfer->from);
    auto to = holdParent(transfer->to);
    if (from && to &&
        ::renameat(from->fd.get(), from->name.c_str(), to->fd.get(), to->name.c_str()) == 0) {
        return ctx.envelope(200, nullptr, nullptr, "Verschoben");
    }
    auto run =
        runForCustomer(ctx, *transfer, {"mv", transfer->from.absolute, transfer->to.absolute});
    if (!run || !run->ok()) return answerBatchFailure(ctx, 500, programFailure("move", run));
    ctx.envelope(200, nullptr, nullptr, "Verschoben");
}

}  // namespace tamrel::sitetools
