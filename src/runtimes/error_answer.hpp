#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "core/error/error.hpp"
#include "core/json/fields.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The body of the runtime routes' error answers: the error, and a message where a route gives one.
struct ErrorBody {
    std::string error;
    std::string message;

    static constexpr auto fields() {
        return std::tuple{field("error", &ErrorBody::error),
                          leftOutWhenEmpty("message", &ErrorBody::message)};
    }
};

// Answers `status` with an object holding only the key "error", or "error" and "message" when a
// message is given.
void answerError(http::Context& ctx, int status, std::string_view text,
                 std::string_view message = {});

// Answers why requireManagedCustomer refused a name: 400 for a malformed name, 404 for a missing
// account, 403 for an account the agent does not manage.
void answerRefusal(http::Context& ctx, const Error& refusal);

}  // namespace tamrel::runtimes
