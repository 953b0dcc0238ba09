#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The server settings page: who and what the host is, its time zone, host name and addresses,
// and the reboot. Holds nothing; the host changes only through timedatectl, hostnamectl and
// systemd-run, and the agent stores nothing of it.
struct ServerSettingsHandler {
    // GET /api/v1/server/settings: the fourteen keys, each read on its own; never fails.
    void Get(http::Context& ctx) const;
    // PUT /api/v1/server/settings/timezone
    void SetTimezone(http::Context& ctx) const;
    // PUT /api/v1/server/settings/hostname
    void SetHostname(http::Context& ctx) const;
    // GET /api/v1/server/ips: the usable addresses of the interfaces that are up.
    void ListIPs(http::Context& ctx) const;
    // POST /api/v1/server/reboot: answers, then schedules the reboot three seconds ahead.
    void Reboot(http::Context& ctx) const;
};

}  // namespace tamrel::hostadmin
