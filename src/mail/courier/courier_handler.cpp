#include "core/http/context.hpp"
#include "mail/courier/courier_convert.hpp"
#include "mail/mailboxes/email_handler.hpp"

namespace tamrel::mail {

void CourierToDovecot(http::Context& ctx) {
    auto req = ctx.bindJson<courierToDovecotRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    answer(ctx, convertCourierMaildir(*req));
}

}  // namespace tamrel::mail
