/*
 * Writes the error answers of the runtime routes as an ErrorBody in JSON; answerRefusal derives
 * the status from the error and goes through answerError.
 */
#include "runtimes/error_answer.hpp"

#include "core/http/context.hpp"
#include "core/http/error_status.hpp"

namespace tamrel::runtimes {

void answerError(http::Context& ctx, int status, std::string_view text, std::string_view message) {
    ctx.json(status,
             toJson(ErrorBody{.error = std::string(text), .message = std::string(message)}));
}

void answerRefusal(http::Context& ctx, const Error& refusal) {
    // No message is passed, so the body holds only "error".
    answerError(ctx, http::errorStatus(refusal, 403), refusal.text());
}

}  // namespace tamrel::runtimes
