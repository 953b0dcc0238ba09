#include "runtimes/error_answer.hpp"

namespace tamrel {

void answerError(http::Context& ctx, int status, std::string_view text) {
    Json body = Json::object();
    body["error"] = text;
    ctx.json(status, body);
}

void answerRefusal(http::Context& ctx, const Error& refusal) {
    int status = 403;
    if (errorIs(refusal, ErrorCode::invalidInput)) status = 400;
    if (errorIs(refusal, ErrorCode::notFound)) status = 404;
    answerError(ctx, status, refusal.text());
}

}  // namespace tamrel
