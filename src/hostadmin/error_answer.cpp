#include "hostadmin/error_answer.hpp"

#include "core/http/context.hpp"

namespace tamrel::hostadmin {

void errorAnswer(http::Context& ctx, int status, std::string_view error, std::string_view message) {
    Json body = Json::object();
    body["error"] = error;
    body["message"] = message;
    ctx.json(status, body);
}

}  // namespace tamrel::hostadmin
