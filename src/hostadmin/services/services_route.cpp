/*
 * Answers the services request with what hostingServices kept; starting from an explicit array
 * makes an empty result [] instead of null.
 */
#include "core/http/context.hpp"
#include "hostadmin/services/service_status.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

void SystemHandler::Services(http::Context& ctx) const {
    Json services = Json::array();
    for (const ServiceStatus& service : hostingServices(ctx.stopToken())) {
        services.push_back(toJson(service));
    }
    ctx.envelope(200, std::move(services), nullptr, "OK");
}

}  // namespace tamrel::hostadmin
