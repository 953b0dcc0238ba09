#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The system handler's routes, about the host as a whole. Holds nothing: every operation works
// from the request and the host. The bodies lie with the folder that answers them.
struct SystemHandler {
    // GET /api/v1/system/service-load (runtimes)
    void ServiceLoad(http::Context& ctx) const;

    // GET /api/v1/system/postgres-status (databases/pgadmin): the PostgreSQL clusters, the newest
    // installed major version and whether the main cluster can move to it.
    void PostgresStatus(http::Context& ctx) const;
    // POST /api/v1/system/postgres-upgrade (databases/pgadmin): moves the main cluster to the
    // newest installed major version after a full backup.
    void PostgresUpgrade(http::Context& ctx) const;
    // POST /api/v1/system/postgres-remote-access (databases/pgadmin): opens PostgreSQL to the
    // panel's address.
    void EnsurePGRemoteAccess(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes
