/*
 * Serves the server settings page. The two changes follow one path: bind the body, check the
 * value, run the tool, log, answer. A value that fails its check gets a 400 before any tool runs;
 * a tool that fails gets a 500 with its error text. The reboot handler answers before it acts.
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "core/net/host_addresses.hpp"
#include "hostadmin/server_settings/host_changes.hpp"
#include "hostadmin/server_settings/server_settings_handler.hpp"
#include "hostadmin/server_settings/server_settings_view.hpp"

namespace tamrel::hostadmin {

namespace {

struct setTimezoneRequest {
    std::string Timezone;
    static constexpr auto fields() {
        // The length limit applies while binding, before checkTimezone builds a path from the
        // name.
        return std::tuple{requiredField("timezone", &setTimezoneRequest::Timezone).maxLength(255)};
    }
};

struct setHostnameRequest {
    std::string Hostname;
    static constexpr auto fields() {
        // No length limit here; the form is left to validHostname.
        return std::tuple{requiredField("hostname", &setHostnameRequest::Hostname)};
    }
};

}  // namespace

void ServerSettingsHandler::Get(http::Context& ctx) const {
    // readServerSettings takes no stop token, so its commands are not tied to the request's.
    ctx.envelope(200, toJson(readServerSettings()), nullptr, "OK");
}

void ServerSettingsHandler::SetTimezone(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<setTimezoneRequest>();
    if (!req) return;
    // Only ok leaves the switch, so setTimezone never sees a name that failed the check.
    switch (checkTimezone(req->Timezone)) {
        case ZoneCheck::invalidPath:
            return ctx.envelope(400, nullptr, "invalid timezone path",
                                "Timezone contains invalid path components");
        case ZoneCheck::unknown:
            // dump() adds the quotes and escapes the name: Mars/Base appears as "Mars/Base" in the
            // message.
            return ctx.envelope(400, nullptr, "unknown timezone",
                                "Timezone " + Json(req->Timezone).dump() +
                                    " does not exist in /usr/share/zoneinfo/");
        case ZoneCheck::ok:
            break;
    }
    // A region directory such as "Europe" passes the check, because stat finds it, and ends here
    // with a 500 when timedatectl refuses it.
    if (auto set = setTimezone(req->Timezone, ctx.stopToken()); !set) {
        logError("failed to set timezone", {{"error", set.error()}, {"timezone", req->Timezone}});
        return ctx.envelope(500, nullptr, set.error().text(), "Failed to set timezone");
    }
    logInfo("timezone changed", {{"timezone", req->Timezone}});
    ctx.envelope(200, Json{{"timezone", req->Timezone}}, nullptr, "Timezone updated successfully");
}

void ServerSettingsHandler::SetHostname(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<setHostnameRequest>();
    if (!req) return;
    // A single label such as "server1" is refused; at least two are needed.
    if (!validHostname(req->Hostname)) {
        return ctx.envelope(400, nullptr, "invalid hostname",
                            "Hostname must be a valid FQDN (e.g. server1.example.com)");
    }
    if (auto set = setHostname(req->Hostname, ctx.stopToken()); !set) {
        logError("failed to set hostname", {{"error", set.error()}, {"hostname", req->Hostname}});
        return ctx.envelope(500, nullptr, set.error().text(), "Failed to set hostname");
    }
    logInfo("hostname changed", {{"hostname", req->Hostname}});
    ctx.envelope(200, Json{{"hostname", req->Hostname}}, nullptr, "Hostname updated successfully");
}

void ServerSettingsHandler::ListIPs(http::Context& ctx) const {
    auto addresses = net::listUsableAddresses();
    if (!addresses) {
        logError("failed to list network interfaces", {{"error", addresses.error()}});
        return ctx.envelope(500, nullptr, addresses.error().text(), "Failed to list interfaces");
    }
    // Starts as an array so that a host without usable addresses answers [] and not null.
    Json data = Json::array();
    for (const net::ipInfo& info : *addresses) data.push_back(toJson(info));
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void ServerSettingsHandler::Reboot(http::Context& ctx) const {
    logInfo("reboot triggered via API");
    ctx.envelope(200, nullptr, nullptr, "Reboot eingeleitet");
    // Comes after the answer, so the 200 says only that the reboot was requested. A failure to
    // schedule it reaches the log, not the client.
    scheduleReboot();
}

}  // namespace tamrel::hostadmin
