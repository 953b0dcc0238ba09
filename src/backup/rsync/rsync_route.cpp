/*
 * Binds the body, checks its fields and pulls the tree; the first step that fails ends the
 * request, so pullTree only gets fields that passed rsyncRequestError.
 */
#include "backup/rsync/rsync_handler.hpp"
#include "backup/rsync/rsync_pull.hpp"
#include "backup/rsync/tree_pull.hpp"
#include "core/http/context.hpp"

namespace tamrel::backup {

void RsyncHandler::Rsync(http::Context& ctx) const {
    auto bound = ctx.bindJsonOr400<RsyncRequest>("");
    if (!bound) return;
    if (auto bad = rsyncRequestError(*bound)) return ctx.envelope(400, nullptr, *bad, "");
    if (auto pulled = pullTree(*bound); !pulled) return answerRefusal(ctx, pulled.error());
    ctx.envelope(200, nullptr, nullptr, "rsync completed");
}

}  // namespace tamrel::backup
