#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::mariadb {

// The agent's way into MariaDB: the client program "mysql" from the search path, one process per
// statement, connected as root through the server's local socket with no credentials of its own.
// No run has a time-out. A failed run becomes an error that keeps the run error as its cause and
// ends with the client's trimmed standard error.

// Runs `query` with "-N -B -e" and returns the client's standard output as it is: one row per
// line, columns split by tabs, no line of column names. Fails with "mysql query <query quoted>:
// <run error>: <stderr>". Never give it a statement that holds a secret.
Result<std::string> runMySQLQuery(std::string_view query);

// Runs one statement with "-e", output discarded. Fails with "mysql step <statement quoted>:
// <run error>: <stderr>". Never give it a statement that holds a secret.
Result<void> runMySQLArg(std::string_view statement);

// Runs one statement given on standard input (followed by ";" and a line feed), so that a
// password in it never stands in a process's argument list. Fails with "mysql: <run error>:
// <stderr>", leaving the statement out.
Result<void> runMySQLStmtStdin(std::string_view statement);

// `text` made fit to stand between single quotes in a statement: every backslash doubled, then
// every single quote doubled; nothing else changes.
std::string escapeSQLString(std::string_view text);

// A database name as it stands between backticks: every backtick doubled.
std::string quoteIdentifierBody(std::string_view name);

// A database name with "_" and "%" escaped by a backslash: the form in which the server stores
// a grant on exactly this database, since it reads both as wildcards in a grant's name.
std::string escapeGrantWildcards(std::string_view name);

// A database name as it stands between backticks in GRANT and REVOKE: wildcards escaped and
// backticks doubled, so the grant covers this one database only.
std::string grantDatabaseName(std::string_view name);

}  // namespace tamrel::mariadb
