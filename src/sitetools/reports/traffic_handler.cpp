#include "sitetools/reports/traffic_handler.hpp"

#include <string>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/patterns/patterns.hpp"
#include "sitetools/reports/customer_logs.hpp"
#include "sitetools/reports/traffic.hpp"

namespace tamrel::sitetools {

namespace {

Result<TrafficTotals> readCustomerLog(const std::string& user, const std::string& name) {
    auto fd = openCustomerLog(user, name);
    if (!fd) return std::unexpected(fd.error());
    return parseAccessLog(fd->get(), customerLogPath(user, name));
}

}  // namespace

void TrafficHandler::GetTraffic(http::Context& ctx) const {
    std::string user(ctx.param("username"));
    if (user.empty()) {
        return ctx.envelope(400, nullptr, "username required", "Benutzername ist erforderlich");
    }
    if (!patterns::matches(patterns::statsUsernamePattern(), user)) {
        return ctx.envelope(400, nullptr, "invalid username", "Benutzername ist ungültig");
    }
    TrafficTotals totals;
    for (const std::string& name : listAccessLogs(user)) {
        auto file = readCustomerLog(user, name);
        if (!file) {
            logWarn("failed to parse access log",
                    {{"error", file.error().text()}, {"file", customerLogPath(user, name)}});
            continue;
        }
        totals.add(*file);
    }
    logInfo("traffic data collected", {{"username", user},
                                       {"outbound_bytes", totals.outboundBytes},
                                       {"requests", totals.requests}});
    Json data = Json::object();
    data["inbound_bytes"] = totals.inboundBytes;
    data["outbound_bytes"] = totals.outboundBytes;
    data["requests"] = totals.requests;
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

}  // namespace tamrel::sitetools
