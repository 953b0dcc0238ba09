#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::databases {

// The system routes about the host's PostgreSQL. Holds nothing: every operation works from the
// request and the host.
struct SystemHandler {
    // GET /api/v1/system/postgres-status (pgadmin/): the PostgreSQL clusters, the newest installed
    // major version and whether the main cluster can move to it.
    void PostgresStatus(http::Context& ctx) const;
    // POST /api/v1/system/postgres-upgrade (pgadmin/): moves the main cluster to the newest
    // installed major version after a full backup.
    void PostgresUpgrade(http::Context& ctx) const;
    // POST /api/v1/system/postgres-remote-access (pgadmin/): opens PostgreSQL to the panel's
    // address.
    void EnsurePGRemoteAccess(http::Context& ctx) const;
};

}  // namespace tamrel::databases
