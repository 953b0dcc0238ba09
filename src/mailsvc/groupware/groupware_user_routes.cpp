/*
 * Answers the requests that add or remove a single mailbox in SOGo's user table, and the one that
 * reads SOGo's load. The two user routes share one path: the address is taken from the body and
 * checked, the mail library changes the table, and the result becomes a 200 or a logged 500. The
 * metrics route has no failure branch.
 */
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "mail/groupware_users.hpp"
#include "mail/mail_address.hpp"
#include "mailsvc/groupware/groupware_handlers.hpp"
#include "mailsvc/groupware/sogo_metrics.hpp"

namespace tamrel::mailsvc::groupware {

namespace {

struct groupwareUserRequest {
    std::string Email;
    static constexpr auto fields() {
        return std::tuple{requiredField("email", &groupwareUserRequest::Email).email()};
    }
};

// The address of a user route's body, or nothing after the 400 answer.
std::optional<std::string> groupwareUserAddress(http::Context& ctx) {
    auto request = ctx.bindJson<groupwareUserRequest>();
    // Binding is tested first because Email exists only in a bound request.
    if (!request || !mail::isValidEmail(request->Email)) {
        ctx.envelope(400, nullptr, "invalid email", "Ungültige E-Mail");
        return std::nullopt;
    }
    // request is a local about to end, so its string is moved out instead of copied.
    return std::move(request->Email);
}

}  // namespace

void SiteHandler::SyncGroupwareUser(http::Context& ctx) const {
    auto address = groupwareUserAddress(ctx);
    // The 400 answer has already been sent by groupwareUserAddress; a second one must not follow.
    if (!address) return;
    if (auto synced = mail::syncSOGoUser(ctx.stopToken(), *address); !synced) {
        logError("groupware: user-sync failed", {{"email", *address}, {"error", synced.error()}});
        return ctx.envelope(500, nullptr, synced.error().text(), "sync failed");
    }
    ctx.envelope(200, Json{{"email", *address}}, nullptr, "OK");
}

void SiteHandler::RemoveGroupwareUser(http::Context& ctx) const {
    auto address = groupwareUserAddress(ctx);
    if (!address) return;
    // As in SyncGroupwareUser, the request's stop token is passed on, so the work can be cancelled
    // with the request.
    if (auto removed = mail::removeSOGoUser(ctx.stopToken(), *address); !removed) {
        logError("groupware: user-remove failed",
                 {{"email", *address}, {"error", removed.error()}});
        return ctx.envelope(500, nullptr, removed.error().text(), "remove failed");
    }
    ctx.envelope(200, Json{{"email", *address}}, nullptr, "OK");
}

void SystemHandler::SOGoMetrics(http::Context& ctx) const {
    ctx.envelope(200, metricsJson(collectSOGoMetrics(ctx.stopToken())), nullptr, "OK");
}

}  // namespace tamrel::mailsvc::groupware
