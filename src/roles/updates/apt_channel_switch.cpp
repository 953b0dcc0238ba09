/*
 * Moves the host to another channel in a fixed order: write the source list, refresh the index,
 * look up the channel's top version, then start an align if the installed version differs. Each
 * step relies on the one before, and a failure in the first two ends the switch with a refusal.
 * The align runs detached, so the answer only says that it was started.
 */
#include "roles/updates/apt_channel_switch.hpp"

#include <fmt/format.h>

#include "core/exec/checked_run.hpp"
#include "core/exec/customer_env.hpp"
#include "core/host/apt_codename.hpp"
#include "core/host/dpkg_version.hpp"
#include "core/log/log.hpp"
#include "roles/updates/detached_run.hpp"

namespace tamrel::roles {

Outcome<AptChannelSwitched> switchAptChannel(const Config& cfg, const std::string& channel,
                                             const PanelSourceFiles& files,
                                             const VersionAlignLauncher& launchAlign) {
    auto source = writePanelSourceList(cfg, channel, files);
    if (!source) {
        return refuse(500, source.error().text(), "sources.list konnte nicht geschrieben werden");
    }
    AptChannelSwitch answer{
        .Channel = channel, .Codename = host::aptCodename(), .Source = std::move(*source)};
    auto refresh = exec::runChecked({"apt-get", "update", "-qq"},
                                    {.env = exec::agentEnvironment({"LC_ALL=C"})});
    // Without a fresh index the lookup below could still see the previous channel's versions, so
    // the switch stops here.
    if (!refresh.ok()) {
        logError("apt update after channel switch failed",
                 {{"channel", channel}, {"codename", answer.Codename}, {"stderr", refresh.said()}});
        return refuse(500, std::string(refresh.said()), "apt-Index-Aktualisierung fehlgeschlagen");
    }
    logInfo("apt channel switched", {{"channel", channel}, {"codename", answer.Codename}});

    answer.TargetVersion = aptChannelTopVersion("tamrel-sitedesk");
    const std::string installed = host::dpkgVersion("tamrel-sitedesk");
    // Tests for a difference, not for a newer version, so leaving testing can also go down: with
    // 1.5.0 installed and 1.4.2 on top in stable, the align targets 1.4.2. An empty value on
    // either side means there is nothing to align.
    if (!answer.TargetVersion.empty() && !installed.empty() && answer.TargetVersion != installed) {
        logInfo("aligning version to channel candidate",
                {{"channel", channel}, {"from", installed}, {"to", answer.TargetVersion}});
        auto launched = launchAlign ? launchAlign(answer.TargetVersion)
                                    : launchDetachedVersionAlign(answer.TargetVersion);
        // The channel has already been switched by now, so a failed launch still gives a
        // successful answer, with the aligning flag left false.
        if (!launched) {
            logWarn("channel version-align launch failed", {{"error", launched.error()}});
        } else {
            answer.Aligning = true;
        }
    }
    // Built before the answer is moved into the result, as it reads the answer's fields.
    std::string message =
        answer.Aligning
            ? fmt::format("Kanal auf {} ({}) umgestellt — Version wird auf {} angepasst", channel,
                          answer.Codename, answer.TargetVersion)
            : fmt::format("Kanal auf {} ({}) umgestellt", channel, answer.Codename);
    return AptChannelSwitched{.answer = std::move(answer), .message = std::move(message)};
}

}  // namespace tamrel::roles
