#pragma once

#include <string>
#include <string_view>

#include "core/customer/managed_customer.hpp"
#include "core/error/error.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::customer {

// Answers in the common envelope why requireManagedCustomer refused a user name: 400 for a
// malformed name, 404 for a missing account, 403 for an account the agent does not manage.
// "error" carries the refusal text.
void answerCustomerRefusal(http::Context& ctx, const Error& refusal);

// The check every route that takes a customer name makes before it reads or changes anything of
// that name: true when `user` is a managed customer (or, where `missing` allows it, has no
// account); otherwise answers as site creation does (answerCustomerRefusal) and gives false.
// A route that changes a customer's site refuses a missing account, so a name of no customer
// never gains a vhost; a route that only reports may allow it.
bool admitManagedCustomer(http::Context& ctx, const std::string& user, std::string_view webRoot,
                          MissingAccount missing = MissingAccount::refuse);

}  // namespace tamrel::customer
