/*
 * Copies both texts into an ErrorBody and sends that as JSON with the given status.
 */
#include "hostadmin/error_answer.hpp"

#include "core/http/context.hpp"

namespace tamrel::hostadmin {

void errorAnswer(http::Context& ctx, int status, std::string_view error, std::string_view message) {
    ctx.json(status,
             toJson(ErrorBody{.Error = std::string(error), .Message = std::string(message)}));
}

}  // namespace tamrel::hostadmin
