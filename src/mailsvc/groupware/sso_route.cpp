#include <chrono>
#include <cstdlib>
#include <string>

#include "core/config/settings.hpp"
#include "core/http/context.hpp"
#include "core/log/log.hpp"
#include "mailsvc/groupware/groupware_handlers.hpp"
#include "mailsvc/groupware/sso_page.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

// No token the panel makes comes near this; a longer one is refused before it is decoded.
constexpr size_t ssoTokenLimit = 4096;

constexpr std::string_view ssoInvalidText = "Ungültiger oder abgelaufener Token.";

// The page and its refusals carry the mailbox password or answer a link that does: nothing of
// them is kept by a cache or sent on as a Referer.
void ssoAnswer(http::Context& ctx, int status, std::string_view contentType, std::string body) {
    ctx.text(status, contentType, std::move(body));
    ctx.setHeader("Cache-Control", "no-store");
    ctx.setHeader("Referrer-Policy", "no-referrer");
}

void ssoPlain(http::Context& ctx, int status, std::string_view text) {
    ssoAnswer(ctx, status, "text/plain; charset=utf-8", std::string(text));
}

}  // namespace

void SiteHandler::GroupwareSSOLogin(http::Context& ctx) const {
    const std::string_view token = ctx.query("s").value_or("");
    if (token.empty()) return ssoPlain(ctx, 400, "missing token");
    const char* agentTokenEnv = config::settingText("AGENT_TOKEN");
    const std::string_view agentToken = agentTokenEnv ? agentTokenEnv : "";
    if (agentToken.empty()) return ssoPlain(ctx, 500, "agent not configured");
    if (token.size() > ssoTokenLimit) {
        logWarn("groupware SSO: token decrypt failed", {{"error", "token too long"}});
        return ssoPlain(ctx, 403, ssoInvalidText);
    }
    auto payload = decryptSSOToken(token, agentToken);
    if (!payload) {
        logWarn("groupware SSO: token decrypt failed", {{"error", payload.error()}});
        return ssoPlain(ctx, 403, ssoInvalidText);
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    if (payload->expiry < now)
        return ssoPlain(ctx, 410, "Token abgelaufen. Bitte erneut versuchen.");
    if (!usedSSOTokens->claim(token, payload->expiry, now)) {
        logWarn("groupware SSO: token used before", {});
        return ssoPlain(ctx, 403, ssoInvalidText);
    }
    ssoAnswer(
        ctx, 200, "text/html; charset=utf-8",
        ssoLoginPage(scriptStringLiteral(payload->email), scriptStringLiteral(payload->password)));
}

}  // namespace tamrel::mailsvc::groupware
