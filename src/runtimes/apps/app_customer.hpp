#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/host/user_account.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The customer the application routes act on, from the path parameter "username": a name of the
// application pattern (two characters at least) whose account the agent manages. npm, pip and
// the application's own scripts run as that account, so root, www-data, postgres and names
// without an account are refused before anything runs. Answers the refusal (400 "invalid
// username", else the managed-customer refusal) and gives nullopt.
std::optional<host::UserAccount> appCustomer(http::Context& ctx, std::string_view webRoot);

// The same check for the routes that only read what the host has for a customer (a unit's
// state, a journal, a container's state): a name without an account passes as well, and those
// routes then answer what they find for it, while root, www-data and the other accounts the
// agent does not manage stay refused. Gives the checked name, or answers and gives nullopt.
std::optional<std::string> appCustomerToRead(http::Context& ctx, std::string_view webRoot);

}  // namespace tamrel::runtimes
