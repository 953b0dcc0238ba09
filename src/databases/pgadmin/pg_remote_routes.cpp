#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/net/ip_text.hpp"
#include "core/text/trim_space.hpp"
#include "databases/pgadmin/pg_remote_ensure.hpp"
#include "databases/system_handler.hpp"

namespace tamrel::databases {

namespace {

struct PGRemoteAccessBody {
    std::string panelIP;

    static constexpr auto fields() {
        return std::tuple{field("panel_ip", &PGRemoteAccessBody::panelIP)};
    }
};

}  // namespace

void SystemHandler::EnsurePGRemoteAccess(http::Context& ctx) const {
    // A missing body, or one that does not bind, names no address.
    auto body = ctx.bindJson<PGRemoteAccessBody>();
    std::string address(text::trimSpace(body ? body->panelIP : std::string()));
    // The connection's own peer: a forwarding header is the caller's word and would let it open
    // the database port to any address.
    if (address.empty()) address = ctx.peerAddress();
    if (!net::isIPv4Address(address)) {
        return ctx.envelope(400, nullptr, "invalid panel_ip", "Ungültige Panel-IP");
    }
    auto outcome = ensurePgRemoteAccess({.address = address}, ctx.stopToken());
    if (!outcome.done()) {
        return ctx.envelope(outcome.status, nullptr, outcome.error, outcome.message);
    }
    ctx.envelope(200, Json{{"panel_ip", address}, {"restarted", outcome.restarted}}, nullptr,
                 "PostgreSQL-Fernzugriff für Panel-IP eingerichtet");
}

}  // namespace tamrel::databases
