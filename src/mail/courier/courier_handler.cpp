#include "core/http/context.hpp"
#include "mail/courier/courier_convert.hpp"
#include "mail/mailboxes/email_handler.hpp"

namespace tamrel::mail {

void CourierToDovecot(http::Context& ctx) {
    auto req = ctx.bindJsonOr400<courierToDovecotRequest>("");
    if (!req) return;
    answer(ctx, convertCourierMaildir(*req));
}

}  // namespace tamrel::mail
