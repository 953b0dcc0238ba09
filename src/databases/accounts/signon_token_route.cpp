/*
 * Passes the request body to storeSignonToken with its default directory and answers with its
 * refusal, or with 200 once the file is written.
 */
#include "core/http/context.hpp"
#include "databases/accounts/signon_token.hpp"
#include "databases/database_handler.hpp"

namespace tamrel::databases {

void DatabaseHandler::WriteSignonToken(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<SignonTokenRequest>("Ungültige Anfrage");
    if (!req) return;
    if (auto stored = storeSignonToken(*req); !stored) return answerRefusal(ctx, stored.error());
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::databases
