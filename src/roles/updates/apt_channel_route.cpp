// POST /api/v1/agent/apt-channel: moves the host to the stable or testing channel of the panel
// repository and, when the channel's newest panel version differs from the installed one,
// starts the detached version align to it.
#include <string>
#include <tuple>

#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/apt_channel_switch.hpp"

namespace tamrel::roles {

namespace {

struct AptChannelRequest {
    std::string Channel;
    static constexpr auto fields() {
        return std::tuple{field("channel", &AptChannelRequest::Channel)};
    }
};

}  // namespace

void UpdateHandler::SetAptChannel(http::Context& ctx) const {
    auto req = ctx.bindJsonOr400<AptChannelRequest>("");
    if (!req) return;
    const std::string channel = text::toLowerAscii(text::trimSpace(req->Channel));
    if (channel != "stable" && channel != "testing") {
        return ctx.envelope(400, nullptr, "invalid channel",
                            "Kanal muss 'stable' oder 'testing' sein");
    }
    auto switched = switchAptChannel(*cfg, channel);
    if (!switched) return answerRefusal(ctx, switched.error());
    ctx.envelope(200, toJson(switched->answer), nullptr, switched->message);
}

}  // namespace tamrel::roles
