#pragma once

#include <string_view>

namespace tamrel::http {
class Context;
}

namespace tamrel::databases {

// The 403 answers for the servers' own databases and accounts.
void answerSystemDatabase(http::Context& ctx, std::string_view name);
void answerSystemAccount(http::Context& ctx, std::string_view name);

// Answers 403 when `user` is a MariaDB account the agent does not manage, or 500 with
// `failureMessage` when the server cannot be asked; true when it has answered.
bool refuseUnmanagedMariaDBAccount(http::Context& ctx, std::string_view user,
                                   std::string_view failureMessage);

// Answers 403 when `role` is a PostgreSQL superuser, or 500 with `failureMessage` when the
// cluster cannot be asked; true when it has answered. A role that does not match dbNamePattern
// is left to the operation, whose own check refuses it.
bool refusePGSuperuser(http::Context& ctx, std::string_view role, std::string_view failureMessage);

}  // namespace tamrel::databases
