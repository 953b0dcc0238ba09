/*
 * Answers the log forwarding routes: each handler binds the JSON body, returns at once if that
 * yields nothing, and wraps the result in the common envelope.
 */
#include "core/http/context.hpp"
#include "hostadmin/log_forwarding/configure_forwarding.hpp"
#include "hostadmin/log_forwarding/connection_test.hpp"
#include "hostadmin/log_forwarding/site_handler.hpp"

namespace tamrel::hostadmin {

void SiteHandler::ConfigureLogForwarding(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<logForwardingRequest>("Ungültige Anfrage");
    if (!req) return;
    ForwardingAnswer answer = configureLogForwarding(*req);
    ctx.envelope(answer.status, std::move(answer.data), std::move(answer.error), answer.message);
}

void SiteHandler::TestLogForwarding(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<logForwardingRequest>("Ungültige Anfrage");
    if (!req) return;
    // The status is 200 whatever the test found; the finding is in the data alone.
    ctx.envelope(200, toJson(testLogForwarding(*req)), nullptr, "OK");
}

}  // namespace tamrel::hostadmin
