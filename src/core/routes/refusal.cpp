/*
 * Hands a refusal's four fields to the context's envelope, data before error and message.
 */
#include "core/routes/refusal.hpp"

#include "core/http/context.hpp"

namespace tamrel {

void answerRefusal(http::Context& ctx, const Refusal& refusal) {
    ctx.envelope(refusal.status, refusal.data, refusal.error, refusal.message);
}

}  // namespace tamrel
