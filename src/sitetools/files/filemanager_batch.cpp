// The routes that act on several paths or whole trees: bulk delete, copy, move.
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/http/context.hpp"
#include "sitetools/files/bulk_delete.hpp"
#include "sitetools/files/customer_path.hpp"
#include "sitetools/files/filemanager_handler.hpp"
#include "sitetools/files/tree_transfer.hpp"

namespace tamrel::sitetools {

namespace {

struct BulkDeleteRequest {
    std::string Username;
    std::vector<std::string> Paths;

    static constexpr auto fields() {
        using R = BulkDeleteRequest;
        // path() puts the field under the path rules at binding time, the ones confineBelowHome
        // applies by hand for paths from a query string.
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("paths", &R::Paths).path()};
    }
};

// One user name serves both ends, so a transfer cannot run from one customer's home into
// another's.
struct TransferRequest {
    std::string Username;
    std::string From;
    std::string To;

    static constexpr auto fields() {
        using R = TransferRequest;
        return std::tuple{requiredField("username", &R::Username),
                          requiredField("from", &R::From).path(),
                          requiredField("to", &R::To).path()};
    }
};

// The routes here answer failures in the envelope, with null data and an empty message, and not in
// the {"error", "message"} form of the single-path routes.
void answerBatchFailure(http::Context& ctx, int status, std::string_view error) {
    ctx.envelope(status, nullptr, error, "");
}

struct Transfer {
    CustomerPath from;
    CustomerPath to;
};

// Both ends bound and resolved; a failure is answered.
std::optional<Transfer> bindTransfer(http::Context& ctx, std::string_view webRoot) {
    // An empty result means that the answer has been written, so Copy and Move return at once
    // without adding to it.
    auto request = ctx.bindJsonOr400<TransferRequest>("");
    if (!request) return std::nullopt;
    auto from = resolveCustomerPath(webRoot, request->Username, request->From);
    auto to = resolveCustomerPath(webRoot, request->Username, request->To);
    // Both ends are resolved before either is judged, and any failure, a refused user name
    // included, gets the same 403 and text. The client does not learn which end was at fault.
    if (!from || !to) {
        answerBatchFailure(ctx, 403, "path outside allowed directory");
        return std::nullopt;
    }
    return Transfer{std::move(*from), std::move(*to)};
}

}  // namespace

void FileManagerHandler::BulkDelete(http::Context& ctx) const {
    auto request = ctx.bindJsonOr400<BulkDeleteRequest>("");
    if (!request) return;
    // The paths go on unconfined: deleteCustomerPaths confines each by itself, so one that leaves
    // the home adds to the failed count and does not refuse the whole request.
    BulkDeleteCount count = deleteCustomerPaths(webRoot, request->Username, request->Paths);
    // The status is 200 even when every path failed; only the counts tell. Three paths of which
    // one leaves the home and two are removed give "2 gelöscht, 1 fehlgeschlagen".
    ctx.envelope(200, toJson(count), nullptr,
                 fmt::format("{} gelöscht, {} fehlgeschlagen", count.deleted, count.failed));
}

void FileManagerHandler::Copy(http::Context& ctx) const {
    auto transfer = bindTransfer(ctx, webRoot);
    if (!transfer) return;
    // Copying a whole tree may take long, so the request's stop token goes along as the means to
    // end it early.
    auto copied = copyCustomerTree(transfer->from, transfer->to, ctx.stopToken());
    if (!copied) return answerRefusal(ctx, copied.error());
    ctx.envelope(200, nullptr, nullptr, "Kopiert");
}

// Shares binding and confinement with Copy through bindTransfer, so a change to the rules for the
// two ends belongs there and reaches both routes.
void FileManagerHandler::Move(http::Context& ctx) const {
    auto transfer = bindTransfer(ctx, webRoot);
    if (!transfer) return;
    auto moved = moveCustomerTree(transfer->from, transfer->to, ctx.stopToken());
    if (!moved) return answerRefusal(ctx, moved.error());
    ctx.envelope(200, nullptr, nullptr, "Verschoben");
}

}  // namespace tamrel::sitetools
