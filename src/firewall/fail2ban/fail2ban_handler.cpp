/*
 * Answers the HTTP routes for fail2ban's jails, bans and whitelist. Each changing route checks its
 * input first, answers 400 at the first thing it refuses, and only then calls the function that
 * makes the change, so refused input changes nothing. Successes go out through the context's
 * envelope and failures through errorAnswer, which gives them a shape of their own. After an error
 * answer the method must return, or a second answer would follow.
 */
#include "firewall/fail2ban/fail2ban_handler.hpp"

#include <string>
#include <tuple>
#include <vector>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/text/ascii.hpp"
#include "firewall/fail2ban/jail_changes.hpp"
#include "firewall/fail2ban/panel_jail_file.hpp"
#include "firewall/fail2ban/whitelist_file.hpp"

namespace tamrel::firewall {

namespace {

struct SetWhitelistRequest {
    std::vector<std::string> IPs;
    static constexpr auto fields() { return std::tuple{field("ips", &SetWhitelistRequest::IPs)}; }
};

// The error answers of these routes: "error" and "message" only.
void errorAnswer(http::Context& ctx, int status, std::string_view error, std::string_view message) {
    ctx.json(status, toJson(Fail2banErrorBody{.error = std::string(error),
                                              .message = std::string(message)}));
}

// The first limit of the request out of its range, as the answer's error text; "" when all fit.
std::string_view refusedLimit(const UpdateJailRequest& req) {
    // Absent fields are skipped and the limits are inclusive: maxretry 1 and 100 pass, 101 does
    // not. With maxretry 0 and bantime 10 only maxretry is reported.
    if (req.MaxRetry && (*req.MaxRetry < 1 || *req.MaxRetry > 100)) {
        return "maxretry must be 1–100";
    }
    // There is no upper limit, but negative values are refused too, among them -1, fail2ban's
    // permanent ban.
    if (req.BanTime && *req.BanTime < 60) return "bantime must be >= 60";
    if (req.FindTime && *req.FindTime < 60) return "findtime must be >= 60";
    return {};
}

}  // namespace

void Fail2banHandler::GetJails(http::Context& ctx) const {
    Json jails = Json::array();
    for (const JailConfig& jail : listManagedJails()) jails.push_back(toJson(jail));
    ctx.envelope(200, std::move(jails), nullptr, "OK");
}

void Fail2banHandler::UpdateJail(http::Context& ctx) const {
    // Lowered before the check, so "SSHD" in the path is looked up, and later updated, as "sshd".
    const std::string name = text::toLowerAscii(ctx.param("name"));
    if (!isManagedJail(name)) return errorAnswer(ctx, 400, "unknown jail: " + name, "Bad Request");
    auto req = ctx.bindJson<UpdateJailRequest>();
    if (!req) return errorAnswer(ctx, 400, req.error().text(), "Bad Request");
    if (std::string_view refused = refusedLimit(*req); !refused.empty()) {
        return errorAnswer(ctx, 400, refused, "Bad Request");
    }
    if (auto updated = updateJail(name, *req); !updated) {
        return errorAnswer(ctx, 500, updated.error().text(), "Internal Server Error");
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void Fail2banHandler::UnbanIP(http::Context& ctx) const {
    const std::string name(ctx.param("name"));
    const std::string ip(ctx.param("ip"));
    if (!isManagedJail(name)) return errorAnswer(ctx, 400, "unknown jail: " + name, "Bad Request");
    // Exactly one address is accepted here, checked before unbanAddress sees it.
    if (!isSingleAddress(ip)) {
        return errorAnswer(ctx, 400, "invalid IP address: " + ip, "Bad Request");
    }
    if (auto unbanned = unbanAddress(name, ip); !unbanned) {
        return errorAnswer(ctx, 500, unbanned.error().text(), "Unban failed");
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

void Fail2banHandler::SetWhitelist(http::Context& ctx) const {
    auto req = ctx.bindJson<SetWhitelistRequest>();
    if (!req) return errorAnswer(ctx, 400, req.error().text(), "Bad Request");
    // The whole list is checked before any of it is applied, and applyWhitelist receives the
    // accepted entries, not the raw request.
    auto accepted = acceptWhitelistEntries(req->IPs);
    if (!accepted) return errorAnswer(ctx, 400, accepted.error().text(), "Ungültige IP/CIDR");
    auto applied = applyWhitelist(*accepted);
    if (!applied) {
        // The status comes from the failure itself, so unlike the other routes this one is not
        // tied to 500.
        return errorAnswer(ctx, applied.error().status, applied.error().error,
                           applied.error().message);
    }
    // A host without fail2ban also gets 200; the message and the body tell a skipped whitelist
    // from an applied one.
    ctx.envelope(
        200, toJson(*applied), nullptr,
        applied->applied ? "Whitelist übernommen" : "fail2ban nicht installiert — übersprungen");
}

}  // namespace tamrel::firewall
