/*
 * Answers with the units that failedUnits returns, one JSON object each; when it returns none, the
 * data is an empty array.
 */
#include "core/http/context.hpp"
#include "hostadmin/failed_units/failed_units.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

void SystemHandler::FailedUnits(http::Context& ctx) const {
    Json units = Json::array();
    for (const FailedUnit& unit : failedUnits(ctx.stopToken())) units.push_back(toJson(unit));
    ctx.envelope(200, std::move(units), nullptr, "OK");
}

}  // namespace tamrel::hostadmin
