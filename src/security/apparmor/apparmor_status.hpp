#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/json/fields.hpp"

namespace tamrel::security::apparmor {

// The AppArmor state of the host as the status route answers it.
struct AppArmorStatus {
    bool available = false;     // the kernel's profile list could be read
    std::string kernelVersion;  // left out when empty
    std::string currentMode;    // the persisted host mode
    int total = 0;
    int enforced = 0;
    int complain = 0;
    int unconfined = 0;
    int agentProfiles = 0;  // names "tamrel-…" or legacy "veltrax-…"
    int agentEnforced = 0;
    int agentComplain = 0;
    std::vector<std::string> loadedAgentProfiles;  // left out when empty

    static constexpr auto fields() {
        using S = AppArmorStatus;
        return std::tuple{field("available", &S::available),
                          leftOutWhenEmpty("kernel_version", &S::kernelVersion),
                          field("current_mode", &S::currentMode),
                          field("total", &S::total),
                          field("enforced", &S::enforced),
                          field("complain", &S::complain),
                          field("unconfined", &S::unconfined),
                          field("veltrax_profiles", &S::agentProfiles),
                          field("veltrax_enforced", &S::agentEnforced),
                          field("veltrax_complain", &S::agentComplain),
                          leftOutWhenEmpty("loaded_veltrax", &S::loadedAgentProfiles)};
    }
};

// Counts the kernel's list into `status` (the mode and kernel version left as they are).
void countLoadedProfiles(std::string_view listText, AppArmorStatus& status);

// The host's state: the persisted mode, the kernel's list and the kernel release. Never fails:
// an unreadable list means "available" false with every count 0.
AppArmorStatus ReadAppArmorStatus();

}  // namespace tamrel::security::apparmor
