#pragma once

#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The error answer of the slice routes: an object holding only the key "error".
void answerError(http::Context& ctx, int status, std::string_view text);

// Answers why requireManagedCustomer refused a name: 400 for a malformed name, 404 for a missing
// account, 403 for an account the agent does not manage.
void answerRefusal(http::Context& ctx, const Error& refusal);

}  // namespace tamrel::runtimes
