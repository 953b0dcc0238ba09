#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.hpp"

namespace tamrel::security::apparmor {

// The AppArmor state of the host as the status route answers it.
struct AppArmorStatus {
    bool available = false;     // the kernel's profile list could be read
    std::string kernelVersion;  // "kernel_version", left out when empty
    std::string currentMode;    // the persisted host mode
    int total = 0;
    int enforced = 0;
    int complain = 0;
    int unconfined = 0;
    int agentProfiles = 0;  // "veltrax_profiles": names "tamrel-…" or legacy "veltrax-…"
    int agentEnforced = 0;  // "veltrax_enforced"
    int agentComplain = 0;  // "veltrax_complain"
    std::vector<std::string> loadedAgentProfiles;  // "loaded_veltrax", left out when empty
};

Json statusJson(const AppArmorStatus& status);

// Counts the kernel's list into `status` (the mode and kernel version left as they are).
void countLoadedProfiles(std::string_view listText, AppArmorStatus& status);

// The host's state: the persisted mode, the kernel's list and the kernel release. Never fails:
// an unreadable list means "available" false with every count 0.
AppArmorStatus ReadAppArmorStatus();

}  // namespace tamrel::security::apparmor
