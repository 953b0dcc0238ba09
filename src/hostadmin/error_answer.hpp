#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/json/fields.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The body of the routes that answer failures without "data".
struct ErrorBody {
    std::string Error;
    std::string Message;

    static constexpr auto fields() {
        return std::tuple{field("error", &ErrorBody::Error), field("message", &ErrorBody::Message)};
    }
};

// Answers `status` with {"error", "message"}.
void errorAnswer(http::Context& ctx, int status, std::string_view error, std::string_view message);

}  // namespace tamrel::hostadmin
