#pragma once

#include <string_view>

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The error answer of the routes that answer failures without "data": {"error", "message"}.
void errorAnswer(http::Context& ctx, int status, std::string_view error, std::string_view message);

}  // namespace tamrel::hostadmin
