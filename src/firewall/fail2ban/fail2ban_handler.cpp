#include "firewall/fail2ban/fail2ban_handler.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/net/ip_text.hpp"
#include "core/text/ascii.hpp"
#include "core/text/decimal.hpp"
#include "firewall/fail2ban/fail2ban_client.hpp"
#include "firewall/fail2ban/panel_jail_file.hpp"
#include "firewall/fail2ban/whitelist_file.hpp"

namespace tamrel::firewall {

namespace {

struct JailConfig {
    std::string Name;
    bool Enabled = false;
    std::int64_t MaxRetry = 5;
    std::int64_t BanTime = 3600;
    std::int64_t FindTime = 600;
    std::int64_t ActiveBans = 0;
    static constexpr auto fields() {
        using R = JailConfig;
        return std::tuple{field("name", &R::Name),         field("enabled", &R::Enabled),
                          field("maxretry", &R::MaxRetry), field("bantime", &R::BanTime),
                          field("findtime", &R::FindTime), field("active_bans", &R::ActiveBans)};
    }
};

// Absent fields stay as they are in the file.
struct UpdateJailRequest {
    std::optional<bool> Enabled;
    std::optional<std::int64_t> MaxRetry;
    std::optional<std::int64_t> BanTime;
    std::optional<std::int64_t> FindTime;
    static constexpr auto fields() {
        using R = UpdateJailRequest;
        return std::tuple{field("enabled", &R::Enabled), field("maxretry", &R::MaxRetry),
                          field("bantime", &R::BanTime), field("findtime", &R::FindTime)};
    }
};

struct SetWhitelistRequest {
    std::vector<std::string> IPs;
    static constexpr auto fields() { return std::tuple{field("ips", &SetWhitelistRequest::IPs)}; }
};

// The error answers of these routes: "error" and "message" only.
void errorAnswer(http::Context& ctx, int status, std::string_view error, std::string_view message) {
    Json body = Json::object();
    body["error"] = error;
    body["message"] = message;
    ctx.json(status, body);
}

// The panel's override of one limit, when it is a whole number.
void applyStoredLimit(const std::map<std::string, std::string>& section, const char* key,
                      std::int64_t& limit) {
    auto stored = section.find(key);
    std::int64_t value = 0;
    if (stored != section.end() && text::parseDecimal(stored->second, value)) limit = value;
}

JailConfig listedJail(std::string_view name, const JailSections& sections, const JailState& live) {
    JailConfig jail{.Name = std::string(name)};
    if (auto section = sections.find(jail.Name); section != sections.end()) {
        if (auto enabled = section->second.find("enabled"); enabled != section->second.end()) {
            jail.Enabled = enabled->second == "true";
        }
        applyStoredLimit(section->second, "maxretry", jail.MaxRetry);
        applyStoredLimit(section->second, "bantime", jail.BanTime);
        applyStoredLimit(section->second, "findtime", jail.FindTime);
    }
    if (live.active) {
        jail.Enabled = true;
        jail.ActiveBans = live.activeBans;
    }
    return jail;
}

// The first limit of the request out of its range, as the answer's error text; "" when all fit.
std::string_view refusedLimit(const UpdateJailRequest& req) {
    if (req.MaxRetry && (*req.MaxRetry < 1 || *req.MaxRetry > 100)) {
        return "maxretry must be 1–100";
    }
    if (req.BanTime && *req.BanTime < 60) return "bantime must be >= 60";
    if (req.FindTime && *req.FindTime < 60) return "findtime must be >= 60";
    return {};
}

void storeJailUpdate(std::map<std::string, std::string>& section, const UpdateJailRequest& req) {
    if (req.Enabled) section["enabled"] = *req.Enabled ? "true" : "false";
    if (req.MaxRetry) section["maxretry"] = std::to_string(*req.MaxRetry);
    if (req.BanTime) section["bantime"] = std::to_string(*req.BanTime);
    if (req.FindTime) section["findtime"] = std::to_string(*req.FindTime);
}

// One address, no network.
bool isSingleAddress(std::string_view text) {
    return text.find('/') == std::string_view::npos && net::isIPOrCIDR(text);
}

}  // namespace

void Fail2banHandler::GetJails(http::Context& ctx) const {
    const JailSections sections = readPanelJailConf();
    // Each status query starts a fail2ban-client of its own; asking for all jails at once keeps
    // the answer at the time of one.
    std::array<JailState, managedJails.size()> live;
    {
        std::vector<std::jthread> queries;
        for (size_t i = 0; i < managedJails.size(); ++i) {
            queries.emplace_back([&live, i] { live[i] = jailState(std::string(managedJails[i])); });
        }
    }
    Json jails = Json::array();
    for (size_t i = 0; i < managedJails.size(); ++i) {
        jails.push_back(toJson(listedJail(managedJails[i], sections, live[i])));
    }
    ctx.envelope(200, std::move(jails), nullptr, "OK");
}

void Fail2banHandler::UpdateJail(http::Context& ctx) const {
    const std::string name = text::toLowerAscii(ctx.param("name"));
    if (!isManagedJail(name)) return errorAnswer(ctx, 400, "unknown jail: " + name, "Bad Request");
    auto req = ctx.bindJson<UpdateJailRequest>();
    if (!req) return errorAnswer(ctx, 400, req.error().text(), "Bad Request");
    if (std::string_view refused = refusedLimit(*req); !refused.empty()) {
        return errorAnswer(ctx, 400, refused, "Bad Request");
    }
    {
        auto lock = lockPanelJailFile();
        JailSections sections = readPanelJailConf();
        storeJailUpdate(sections[name], *req);
        if (auto written = writePanelJailConf(sections); !written) {
            return errorAnswer(ctx, 500, "write fail2ban config: " + written.error().text(),
                               "Internal Server Error");
        }
    }
    if (exec::CheckedRun reloaded = reloadFail2ban(); !reloaded.ok()) {
        logWarn("fail2ban: reload failed", {{"error", reloaded.error()}});
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void Fail2banHandler::UnbanIP(http::Context& ctx) const {
    const std::string name(ctx.param("name"));
    const std::string ip(ctx.param("ip"));
    if (!isManagedJail(name)) return errorAnswer(ctx, 400, "unknown jail: " + name, "Bad Request");
    if (!isSingleAddress(ip)) {
        return errorAnswer(ctx, 400, "invalid IP address: " + ip, "Bad Request");
    }
    exec::CheckedRun unban = exec::runChecked({"fail2ban-client", "set", name, "unbanip", ip},
                                              {.capture = exec::Capture::combined});
    if (!unban.ok()) {
        return errorAnswer(
            ctx, 500, fmt::format("unban failed: {} — {}", unban.failure->text(), unban.said()),
            "Unban failed");
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void Fail2banHandler::SetWhitelist(http::Context& ctx) const {
    auto req = ctx.bindJson<SetWhitelistRequest>();
    if (!req) return errorAnswer(ctx, 400, req.error().text(), "Bad Request");
    auto accepted = acceptWhitelistEntries(req->IPs);
    if (!accepted) return errorAnswer(ctx, 400, accepted.error().text(), "Ungültige IP/CIDR");
    if (!fail2banJailDirExists()) {
        return ctx.envelope(200, Json{{"applied", false}}, nullptr,
                            "fail2ban nicht installiert — übersprungen");
    }
    if (auto written = writeWhitelist(*accepted); !written) {
        return errorAnswer(ctx, 500, written.error().text(),
                           "Whitelist konnte nicht geschrieben werden");
    }
    if (exec::CheckedRun reloaded = reloadFail2ban(); !reloaded.ok()) {
        logWarn("fail2ban: reload after whitelist failed",
                {{"error", reloaded.error()}, {"output", reloaded.said()}});
    }
    // An address banned before it was whitelisted goes free at once, in every jail.
    for (const std::string& entry : *accepted) {
        if (isSingleAddress(entry)) (void)exec::runChecked({"fail2ban-client", "unban", entry});
    }
    logInfo("fail2ban whitelist applied", {{"count", accepted->size()}});
    ctx.envelope(200, Json{{"applied", true}, {"count", accepted->size()}}, nullptr,
                 "Whitelist übernommen");
}

}  // namespace tamrel::firewall
