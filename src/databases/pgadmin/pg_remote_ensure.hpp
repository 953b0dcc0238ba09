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

// Writes the listen drop-in when missing, appends the address's pg_hba.conf line when missing,
// adds the firewall rule for port 5432 when missing (a failure there is only logged), then
// reloads PostgreSQL, or restarts it after a new drop-in. Until that restart has happened, the
// drop-in is taken away again on every failure, so the next call restarts rather than reloads.
// Calls are serialised; a refusal is an outcome, never an error.
PgRemoteAccessOutcome ensurePgRemoteAccess(const PgRemoteAccessRequest& request,
                                           std::stop_token stop);

}  // namespace tamrel::databases
