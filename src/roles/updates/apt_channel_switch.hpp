#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/config/config.hpp"
#include "core/json/fields.hpp"
#include "core/routes/refusal.hpp"
#include "roles/updates/apt_channel.hpp"

namespace tamrel::roles {

// What POST /api/v1/agent/apt-channel answers about a switch.
struct AptChannelSwitch {
    std::string Channel;
    std::string Codename;
    std::string Source;  // the source line written, without its line feed
    bool Aligning = false;
    std::string TargetVersion;  // the channel's top panel version, "" when there is none

    static constexpr auto fields() {
        using A = AptChannelSwitch;
        return std::tuple{field("channel", &A::Channel), field("codename", &A::Codename),
                          field("source", &A::Source), field("aligning", &A::Aligning),
                          field("target_version", &A::TargetVersion)};
    }
};

struct AptChannelSwitched {
    AptChannelSwitch answer;
    std::string message;
};

// Starts the detached run that brings the panel and agent packages to a version.
using VersionAlignLauncher = std::function<Result<void>(std::string_view version)>;

// Points the panel repository's source list at `channel` ("stable" or "testing"), refreshes the
// package index and, when the channel's top panel version differs from the installed one, starts
// the version align to it (a launch that fails is only logged). Refusals: the source list (500
// "sources.list konnte nicht geschrieben werden"); the refresh, which leaves the new list in
// place (500, apt-get's error output, "apt-Index-Aktualisierung fehlgeschlagen").
Outcome<AptChannelSwitched> switchAptChannel(const Config& cfg, const std::string& channel,
                                             const PanelSourceFiles& files = {},
                                             const VersionAlignLauncher& launchAlign = {});

}  // namespace tamrel::roles
