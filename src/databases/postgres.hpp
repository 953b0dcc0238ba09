#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

namespace tamrel::databases {

// The agent's way into the local PostgreSQL cluster: psql as the operating-system user postgres
// (the cluster's superuser, admitted through the local socket), the script on standard input so
// that neither statements nor passwords appear in a process list. The agent holds no PostgreSQL
// credentials. Identifiers must match dbNamePattern and then stand between double quotes;
// passwords become single-quoted literals.

// Runs `script` through "sudo -u postgres psql -v ON_ERROR_STOP=1 -qAt", with "-d <database>"
// only when `database` is not empty (else psql's default database, postgres). The first failing
// statement stops the script; those before it stay done. Returns the whole standard output,
// untrimmed. A run that cannot start, exits non-zero or is stopped through `stop` fails with
// "psql: <run error>: <trimmed stderr>"; `outputOnFailure`, when given, then receives what was
// written so far.
Result<std::string> runPGSuperuser(std::stop_token stop, std::string_view database,
                                   std::string_view script, std::string* outputOnFailure = nullptr);

// The two provisioning scripts: the first (run without a database) creates the login role
// without superuser, database or role creation rights and the database owned by it, and closes
// the database to PUBLIC; the second (run inside the new database) gives its public schema to the
// role alone. Checks first, returning the first failure: "invalid database name", "invalid role
// name", "invalid password" (empty, or holding NUL, line feed or carriage return).
Result<std::pair<std::string, std::string>> buildPGProvisionSQL(std::string_view database,
                                                                std::string_view role,
                                                                std::string_view password);

// Creates the role and its database with both scripts. A failing first script is returned as it
// is, with nothing undone; a failing second script drops the database and role again (that
// drop's own result ignored) and returns the second script's error.
Result<void> provisionPGDatabase(std::stop_token stop, std::string_view database,
                                 std::string_view role, std::string_view password);

// Drops the database when it exists, ending the sessions still connected to it, then the role.
// Fails with "invalid identifier" when either name does not match dbNamePattern, running nothing.
Result<void> dropPGDatabase(std::stop_token stop, std::string_view database, std::string_view role);

// Gives the role a new password. Fails with "invalid role name" or "invalid password" before
// running anything.
Result<void> changePGPassword(std::stop_token stop, std::string_view role,
                              std::string_view password);

}  // namespace tamrel::databases
