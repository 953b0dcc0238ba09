#pragma once

// The real database servers inside a host test's sandbox, started once per test executable (they
// end with the sandbox), and the clients tests check their effects with.

#include <string>

#include "core/exec/run.hpp"

namespace tamrel::test {

// Starts mariadbd with root admitted through its socket (initialising the data directory when
// the host has none) and waits until root gets an answer. Fails the test when it does not start.
void startMariaDB();

// Starts a further mariadbd beside the one above, as a second server would be: its own data
// directory (initialised when empty) and socket, no network, root admitted through that socket.
// Waits until root gets an answer; fails the test when it does not start.
void startMariaDBAt(const std::string& dataDir, const std::string& socket);

// Starts the PostgreSQL 15 cluster and waits until the superuser gets an answer.
void startPostgreSQL();

// Runs SQL as root through the socket (the main server's, or `socket`): "-N -B" output, or the
// test fails with the client's error.
std::string mysqlRoot(const std::string& sql, const std::string& socket = "");

// Runs SQL as user@localhost with the password (given to the client in its environment, so any
// character passes); the run as it ended.
exec::RunResult mysqlAs(const std::string& user, const std::string& password,
                        const std::string& database, const std::string& sql);

// Runs SQL as the cluster's superuser: "-qAt" output, or the test fails with psql's error.
std::string psqlSuperuser(const std::string& sql, const std::string& database = "postgres");

// Runs SQL as the login role with the password, over TCP on 127.0.0.1 (password authentication).
exec::RunResult psqlAs(const std::string& role, const std::string& password,
                       const std::string& database, const std::string& sql);

}  // namespace tamrel::test
