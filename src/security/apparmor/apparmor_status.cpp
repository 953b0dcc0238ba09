/*
 * Builds the AppArmor state of the host from the persisted mode, the kernel's list of loaded
 * profiles and uname. ReadAppArmorStatus fills a fresh record and lets countLoadedProfiles tally
 * the list into it, line by line.
 */
#include "security/apparmor/apparmor_status.hpp"

#include <sys/utsname.h>

#include "core/text/trim_space.hpp"
#include "security/apparmor/apparmor_paths.hpp"
#include "security/apparmor/loaded_profiles.hpp"
#include "sites/accounts/apparmor_profile.hpp"

namespace tamrel::security::apparmor {

namespace {

bool isAgentProfileName(std::string_view name) {
    return name.starts_with(customerProfilePrefix) || name.starts_with(legacyProfilePrefix);
}

}  // namespace

// Adds to the counters without resetting them, so `status` should start at zero. A line "tamrel-u1
// (enforce)" raises total, enforced, agentProfiles and agentEnforced by one each.
void countLoadedProfiles(std::string_view text, AppArmorStatus& status) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text::trimSpace(text.substr(0, end));
        // A last line without a line end is still counted; the rest then becomes empty and ends
        // the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty()) continue;
        ++status.total;
        LoadedProfileLine entry = splitLoadedProfileLine(line);
        // A mode other than these three counts only in the total, so the three can add up to less.
        if (entry.mode == "enforce") ++status.enforced;
        if (entry.mode == "complain") ++status.complain;
        if (entry.mode == "unconfined") ++status.unconfined;
        if (!isAgentProfileName(entry.name)) continue;
        ++status.agentProfiles;
        status.loadedAgentProfiles.emplace_back(entry.name);
        if (entry.mode == "enforce") ++status.agentEnforced;
        if (entry.mode == "complain") ++status.agentComplain;
    }
}

AppArmorStatus ReadAppArmorStatus() {
    AppArmorStatus status;
    // Read before the early return, so the mode is reported even when the list is unreadable; the
    // kernel version then stays empty.
    status.currentMode = sites::readAppArmorMode();
    std::optional<std::string> list = readLoadedProfiles();
    if (!list) return status;
    status.available = true;
    countLoadedProfiles(*list, status);
    // uname(2) gives what "uname -r" prints.
    struct utsname names {};
    if (::uname(&names) == 0) status.kernelVersion = std::string(text::trimSpace(names.release));
    return status;
}

}  // namespace tamrel::security::apparmor
