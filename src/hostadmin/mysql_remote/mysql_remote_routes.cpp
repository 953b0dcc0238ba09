/*
 * The HTTP side of the MariaDB remote access switch. One handler reports the state read from the
 * settings file; the other binds the request, runs the switch and maps the step that failed to its
 * own message.
 */
#include <tuple>

#include "core/http/context.hpp"
#include "hostadmin/mysql_remote/mysql_remote.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

namespace {

struct MySQLRemoteRequest {
    bool Enabled = false;  // a missing key closes remote access
    static constexpr auto fields() {
        return std::tuple{field("enabled", &MySQLRemoteRequest::Enabled)};
    }
};

}  // namespace

void SystemHandler::GetMySQLRemote(http::Context& ctx) const {
    ctx.envelope(200, Json{{"enabled", readMySQLRemote()}}, nullptr, "OK");
}

void SystemHandler::UpdateMySQLRemote(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<MySQLRemoteRequest>("");
    // Nothing is sent here; the 400 answer is left to bindJsonOr400.
    if (!req) return;
    auto failure = switchMySQLRemote(*cfg, req->Enabled, ctx.stopToken());
    if (!failure) return ctx.envelope(200, nullptr, nullptr, "MySQL Remote-Zugriff aktualisiert");
    // Each Step has a case that answers. A new Step needs one too, or the request would leave this
    // method without an answer.
    switch (failure->step) {
        case MySQLRemoteFailure::Step::read:
            return ctx.envelope(500, nullptr, failure->error, "MariaDB-Config nicht lesbar");
        case MySQLRemoteFailure::Step::write:
            return ctx.envelope(500, nullptr, failure->error, "Konnte Config nicht schreiben");
        case MySQLRemoteFailure::Step::restart:
            return ctx.envelope(500, nullptr, failure->error, "MariaDB-Neustart fehlgeschlagen");
    }
}

}  // namespace tamrel::hostadmin
