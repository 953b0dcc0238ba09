#pragma once

#include <stop_token>
#include <string>

#include "core/postgres/postgres_paths.hpp"

namespace tamrel::databases {

// Opening the node's PostgreSQL to one IPv4 address (already checked).
struct PgRemoteAccessRequest {
    std::string address;
    std::string confRoot = postgres::configRoot();
};

// What the call came to: done (restarted when the listen drop-in was new), or refused at a step,
// with the answer's status, error text and message.
struct PgRemoteAccessOutcome {
    bool restarted = false;
    int status = 200;
    std::string error{};
    std::string message{};

    bool done() const { return status == 200; }
};

// Writes the listen drop-in when missing, adds the address's line to pg_hba.conf when missing,
// adds the firewall rule for port 5432 when missing (a failure there is only logged), then
// reloads PostgreSQL, or restarts it after a new drop-in. The two files change as one
// (FileSetChange): each is written aside and renamed into place, never through a link, and
// pg_hba.conf keeps its mode, owner and group; on every failure what was written is put back
// byte for byte, so the next call restarts rather than reloads when the drop-in was new, and
// after a failed reload or restart PostgreSQL is reloaded or restarted once more on the files
// put back. The firewall rule stays.
// Calls are serialised; a refusal is an outcome, never an error.
PgRemoteAccessOutcome ensurePgRemoteAccess(const PgRemoteAccessRequest& request,
                                           std::stop_token stop);

}  // namespace tamrel::databases
