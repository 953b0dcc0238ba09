#include <unistd.h>

#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "hostadmin/failed_units/notify_failure.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

namespace {

struct NotifyFailureConfigRequest {
    bool Enabled = false;
    std::string Email;
    std::string From;
    static constexpr auto fields() {
        using R = NotifyFailureConfigRequest;
        return std::tuple{field("enabled", &R::Enabled), field("email", &R::Email),
                          field("from", &R::From)};
    }
};

// "postmaster@" and the kernel's host name.
std::string defaultSender() {
    char name[256] = {};
    ::gethostname(name, sizeof(name) - 1);
    return std::string("postmaster@") + name;
}

}  // namespace

void SystemHandler::ConfigureNotifyFailure(http::Context& ctx) const {
    auto req = ctx.bindJson<NotifyFailureConfigRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "Invalid request body");
    if (req->Enabled) {
        if (!isSafeNotifyEmail(req->Email) ||
            (!req->From.empty() && !isSafeNotifyEmail(req->From))) {
            return ctx.envelope(400, nullptr, "invalid_email", "Ungültige Empfänger-Adresse");
        }
        const std::string sender = req->From.empty() ? defaultSender() : req->From;
        if (auto enabled = enableNotifyFailure(ctx.stopToken(), req->Email, sender); !enabled) {
            return ctx.envelope(500, nullptr, enabled.error().text(),
                                "Benachrichtigung konnte nicht aktiviert werden");
        }
    } else {
        disableNotifyFailure();
    }
    ctx.envelope(200, Json{{"enabled", req->Enabled}, {"email", req->Email}}, nullptr, "OK");
}

}  // namespace tamrel::hostadmin
