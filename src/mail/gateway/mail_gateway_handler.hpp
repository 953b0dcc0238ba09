#pragma once

namespace tamrel {
struct Config;
}

namespace tamrel::http {
class Context;
}

namespace tamrel::mail {

// The routes of /api/v1/mail-gateway, offered on servers with the gateway role. It holds the
// configuration for the proxy map's password word.
struct MailGatewayHandler {
    const Config* cfg;

    // POST /transport-map, DELETE /transport-map/:domain
    void AddTransportMap(http::Context& ctx) const;
    void RemoveTransportMap(http::Context& ctx) const;
    // POST /dovecot-proxy-map, DELETE /dovecot-proxy-map/:email
    void AddDovecotProxyMap(http::Context& ctx) const;
    void RemoveDovecotProxyMap(http::Context& ctx) const;
    // POST /virtual-users, DELETE /virtual-users/:email
    void AddVirtualUser(http::Context& ctx) const;
    void RemoveVirtualUser(http::Context& ctx) const;
    // POST /virtual-aliases, DELETE /virtual-aliases/:source
    void AddVirtualAlias(http::Context& ctx) const;
    void RemoveVirtualAlias(http::Context& ctx) const;
    // POST /reload
    void Reload(http::Context& ctx) const;
};

}  // namespace tamrel::mail
