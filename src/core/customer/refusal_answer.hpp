#pragma once

#include "core/error/error.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::customer {

// Answers in the common envelope why requireManagedCustomer refused a user name: 400 for a
// malformed name, 404 for a missing account, 403 for an account the agent does not manage.
// "error" carries the refusal text.
void answerCustomerRefusal(http::Context& ctx, const Error& refusal);

}  // namespace tamrel::customer
