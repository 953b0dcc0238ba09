#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/lock/keyed_lock.hpp"

namespace tamrel::databases {

// MariaDB database and account names are taken first come, first served: a creation never hands
// a database or an account that exists to another request's account or database.

// Holds a database name and an account name (either may be empty) against every other creation
// that names one of them, waiting while another holds one: what a creation checks stays true
// until it has made what it checked for. Accounts are taken before databases, each request
// holding at most one of each, so two creations never wait on each other.
struct MariaDBNamesGuard {
    std::optional<KeyedLocks::Guard> account;
    std::optional<KeyedLocks::Guard> database;
};
MariaDBNamesGuard lockMariaDBNames(std::string_view database, std::string_view user);

// Why creating `database` with its account user@localhost and `password` would take what another
// holds, or nothing when the creation may go on: both are new, or both exist, the account holds
// a grant on the database and logs in with `password` (the same creation run again). Texts:
// "database <db> already exists and is not held by account <user>", "database <db> already
// exists and account <user> does not log in with the password given", "database account <user>
// already exists" (the database is new). Fails with the runner's error when the server cannot be
// asked.
Result<std::optional<std::string>> databaseCreationConflict(std::string_view database,
                                                            std::string_view user,
                                                            std::string_view password);

// Whether user@host logs in with `password`, judged by the hash the server keeps (without
// logging in, so a wrong password counts against no limit). Only the native password plugin
// is judged; an account of another plugin never counts as proven.
Result<bool> mariaDBAccountHasPassword(std::string_view user, std::string_view host,
                                       std::string_view password);

// Whether the account user@host exists (names compared exactly).
Result<bool> mariaDBAccountExists(std::string_view user, std::string_view host);

}  // namespace tamrel::databases
