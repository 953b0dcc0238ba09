#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The system routes of the host administration: what the host runs and how it fares, and the
// guarded changes of the host itself. Holds only the configuration (the web root that bounds
// customer homes, the agent port the firewall base keeps open); each route reads the host
// afresh, except the CPU figure, which the sampler keeps.
struct SystemHandler {
    const Config* cfg = nullptr;

    // GET /api/v1/system/metrics (metrics/)
    void Metrics(http::Context& ctx) const;

    // GET /api/v1/system/services (services/): the hosting services that run or should run.
    void Services(http::Context& ctx) const;

    // GET /api/v1/system/fail2ban (fail2ban/): the running jails with their bans.
    void Fail2ban(http::Context& ctx) const;
    // POST /api/v1/system/fail2ban/unban (fail2ban/): releases one address from one jail.
    void Unban(http::Context& ctx) const;

    // GET /api/v1/system/failed-units (failed_units/): the failed units outside the system's own.
    void FailedUnits(http::Context& ctx) const;
    // POST /api/v1/system/notify-failure-config (failed_units/): switches the failure alerts.
    void ConfigureNotifyFailure(http::Context& ctx) const;

    // POST /api/v1/system/ip/preflight (failover_ip/): whether a failover address still answers.
    void IPPreflight(http::Context& ctx) const;
    // POST /api/v1/system/ip/activate (failover_ip/): takes a failover address over.
    void IPActivate(http::Context& ctx) const;
    // POST /api/v1/system/ip/deactivate (failover_ip/): gives a failover address up.
    void IPDeactivate(http::Context& ctx) const;

    // POST /api/v1/system/extract-archive (maintenance/): unpacks an archive on the host.
    void ExtractArchive(http::Context& ctx) const;
    // POST /api/v1/system/run-command (maintenance/): one command of a small allow-list.
    void RunCommand(http::Context& ctx) const;
    // POST /api/v1/system/repair (maintenance/): package state, core services, tmp owners.
    void RepairSystem(http::Context& ctx) const;

    // GET /api/v1/system/mysql-remote (mysql_remote/): whether MariaDB listens on all addresses.
    void GetMySQLRemote(http::Context& ctx) const;
    // PUT /api/v1/system/mysql-remote (mysql_remote/): switches the listen address and port 3306.
    void UpdateMySQLRemote(http::Context& ctx) const;
};

}  // namespace tamrel::hostadmin
