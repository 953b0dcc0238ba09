/*
 * Switches the failure alerts on or off as the JSON body asks and echoes the setting back. Binding
 * and the address checks come before any switch, so a refused request leaves the script, template
 * and drop-ins as they were.
 */
#include <unistd.h>

#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "hostadmin/failed_units/notify_failure.hpp"
#include "hostadmin/system_handler.hpp"

namespace tamrel::hostadmin {

namespace {

struct NotifyFailureConfigRequest {
    NotifyFailureSetting setting;
    std::string From;
    static constexpr auto fields() {
        using R = NotifyFailureConfigRequest;
        return std::tuple{embedded(&R::setting), field("from", &R::From)};
    }
};

// "postmaster@" and the kernel's host name.
std::string defaultSender() {
    // gethostname need not terminate a name it cuts short; the zeroed array and the size less one
    // keep a final NUL.
    char name[256] = {};
    ::gethostname(name, sizeof(name) - 1);
    return std::string("postmaster@") + name;
}

}  // namespace

void SystemHandler::ConfigureNotifyFailure(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<NotifyFailureConfigRequest>();
    if (!req) return;
    const NotifyFailureSetting& setting = req->setting;
    if (setting.Enabled) {
        // Checked only when switching on, since only then do the addresses go into the script. An
        // empty From passes and gets the default sender.
        if (!isSafeNotifyEmail(setting.Email) ||
            (!req->From.empty() && !isSafeNotifyEmail(req->From))) {
            return ctx.envelope(400, nullptr, "invalid_email", "Ungültige Empfänger-Adresse");
        }
        const std::string sender = req->From.empty() ? defaultSender() : req->From;
        if (auto enabled = enableNotifyFailure(ctx.stopToken(), setting.Email, sender); !enabled) {
            return ctx.envelope(500, nullptr, enabled.error().text(),
                                "Benachrichtigung konnte nicht aktiviert werden");
        }
    } else {
        disableNotifyFailure();
    }
    ctx.envelope(200, toJson(setting), nullptr, "OK");
}

}  // namespace tamrel::hostadmin
