// POST /api/v1/agent/apt-channel: moves the host to the stable or testing channel of the panel
// repository and, when the channel's newest panel version differs from the installed one,
// starts the detached version align to it.
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/host/apt_codename.hpp"
#include "core/host/dpkg_version.hpp"
#include "core/http/context.hpp"
#include "core/json/fields.hpp"
#include "core/log/log.hpp"
#include "core/text/ascii.hpp"
#include "core/text/trim_space.hpp"
#include "roles/update_handler.hpp"
#include "roles/updates/apt_channel.hpp"
#include "roles/updates/detached_run.hpp"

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
    auto req = ctx.bindJson<AptChannelRequest>();
    if (!req) return ctx.envelope(400, nullptr, req.error().text(), "");
    const std::string channel = text::toLowerAscii(text::trimSpace(req->Channel));
    if (channel != "stable" && channel != "testing") {
        return ctx.envelope(400, nullptr, "invalid channel",
                            "Kanal muss 'stable' oder 'testing' sein");
    }
    auto source = writePanelSourceList(*cfg, channel);
    if (!source) {
        return ctx.envelope(500, nullptr, source.error().text(),
                            "sources.list konnte nicht geschrieben werden");
    }
    const std::string codename = host::aptCodename();
    auto refresh = exec::runChecked({"apt-get", "update", "-qq"},
                                    {.env = exec::agentEnvironment({"LC_ALL=C"})});
    if (!refresh.ok()) {
        logError("apt update after channel switch failed",
                 {{"channel", channel}, {"codename", codename}, {"stderr", refresh.said()}});
        return ctx.envelope(500, nullptr, std::string(refresh.said()),
                            "apt-Index-Aktualisierung fehlgeschlagen");
    }
    logInfo("apt channel switched", {{"channel", channel}, {"codename", codename}});

    const std::string target = aptChannelTopVersion("tamrel-sitedesk");
    const std::string installed = host::dpkgVersion("tamrel-sitedesk");
    bool aligning = false;
    if (!target.empty() && !installed.empty() && target != installed) {
        logInfo("aligning version to channel candidate",
                {{"channel", channel}, {"from", installed}, {"to", target}});
        if (auto launched = launchDetachedVersionAlign(target); !launched) {
            logWarn("channel version-align launch failed", {{"error", launched.error()}});
        } else {
            aligning = true;
        }
    }
    std::string message =
        aligning ? fmt::format("Kanal auf {} ({}) umgestellt — Version wird auf {} angepasst",
                               channel, codename, target)
                 : fmt::format("Kanal auf {} ({}) umgestellt", channel, codename);
    ctx.envelope(200,
                 Json{{"channel", channel},
                      {"codename", codename},
                      {"source", *source},
                      {"aligning", aligning},
                      {"target_version", target}},
                 nullptr, message);
}

}  // namespace tamrel::roles
