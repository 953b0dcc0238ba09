/*
 * Turns the refusal of a customer name into an envelope answer, with the refusal's own text as the
 * error and a fixed message for each status.
 */
#include "runtimes/customer_refusal_envelope.hpp"

namespace tamrel {

void answerCustomerRefusal(http::Context& ctx, const Error& refusal) {
    if (errorIs(refusal, ErrorCode::invalidInput)) {
        return ctx.envelope(400, nullptr, refusal.text(), "Invalid username");
    }
    if (errorIs(refusal, ErrorCode::notFound)) {
        return ctx.envelope(404, nullptr, refusal.text(), "Unknown customer");
    }
    // Every other error code ends here, so a new kind of refusal is answered 403 until it gets a
    // branch above.
    ctx.envelope(403, nullptr, refusal.text(), "Not a customer account managed by this agent");
}

}  // namespace tamrel
