#pragma once

#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::databases {

// The life cycle of a MariaDB database that belongs to one account at localhost. None of these
// checks names against a pattern: callers pass names they have checked, and every name reaches
// the server quoted (mysql_client.hpp).

// Creates the database when it is missing, (re)creates user@localhost with `password` (an
// existing account of that name loses its former password and privileges) and grants it all
// privileges on this database alone. Succeeds only when all of that holds. A failure after the
// database step drops what this call created, the database and the account: a database that
// existed before keeps its tables, an account that existed before is kept. The user step fails
// with "CREATE USER: …". Whether the database and the account may be taken is the caller's
// check (databaseCreationConflict, under lockMariaDBNames).
Result<void> createMariaDBDatabase(std::string_view database, std::string_view user,
                                   std::string_view password);

// Drops the database and user@localhost when they exist, flushes privileges, then drops the
// database's dump loading account. The first failing statement stops the sequence with
// "mysql step …"; what ran before it stays done.
Result<void> deleteMariaDBDatabase(std::string_view database, std::string_view user);

// Gives user@localhost `password`. Fails with "ALTER USER: …", for instance for an account that
// does not exist; a failing FLUSH PRIVILEGES afterwards is only logged.
Result<void> changeMariaDBPassword(std::string_view user, std::string_view password);

}  // namespace tamrel::databases
