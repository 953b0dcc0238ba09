/*
 * Answers two fail2ban routes: one lists the jails with their bans, the other lifts a ban. Both
 * hand the request's stop token down to the fail2ban-client runs, and answer failures through
 * errorAnswer but successes in the envelope.
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "hostadmin/error_answer.hpp"
#include "hostadmin/fail2ban/fail2ban_status.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

namespace {

struct UnbanRequest {
    std::string Jail;
    std::string IP;
    static constexpr auto fields() {
        // A NUL in the address is caught by unbanTarget, whose character check does not admit one.
        return std::tuple{requiredField("jail", &UnbanRequest::Jail),
                          requiredField("ip", &UnbanRequest::IP).nulCheckedByRoute()};
    }
};

}  // namespace

void SystemHandler::Fail2ban(http::Context& ctx) const {
    auto jails = fail2banStatus(ctx.stopToken());
    if (!jails) return errorAnswer(ctx, 500, jails.error().text(), "Internal Server Error");
    Json data;  // null without any jail that answered
    for (const Fail2banStatus& jail : *jails) data.push_back(toJson(jail));
    ctx.envelope(200, std::move(data), nullptr, "OK");
}

void SystemHandler::Unban(http::Context& ctx) const {
    auto req = ctx.bindJson<UnbanRequest>();
    if (!req) return errorAnswer(ctx, 400, req.error().text(), "Bad Request");
    // From here on only the canonical address is used; the jail goes on as it came, its characters
    // having been checked here.
    std::optional<std::string> address = unbanTarget(req->Jail, req->IP);
    if (!address) return errorAnswer(ctx, 400, "invalid jail or IP", "Bad Request");
    if (auto unbanned = unbanAddress(req->Jail, *address, ctx.stopToken()); !unbanned) {
        return errorAnswer(ctx, 500, unbanned.error().text(), "Internal Server Error");
    }
    ctx.envelope(200, nullptr, nullptr, "OK");
}

}  // namespace tamrel::hostadmin
