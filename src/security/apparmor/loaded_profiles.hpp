#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tamrel::security::apparmor {

// One line of the kernel's list of loaded profiles, trimmed: "tamrel-alice (enforce)" gives the
// name "tamrel-alice" and the mode "enforce". A line without " (" after its first character is
// all name, with an empty mode.
struct LoadedProfileLine {
    std::string_view name;
    std::string_view mode;
};
LoadedProfileLine splitLoadedProfileLine(std::string_view line);

// The names of the loaded profiles in the kernel's list, each once.
std::set<std::string> parseLoadedProfiles(std::string_view listText);

// The kernel's list of loaded profiles; nullopt when it cannot be read (no AppArmor).
std::optional<std::string> readLoadedProfiles();

// Whether the kernel has the profile `name` loaded, and in which mode ("" when not loaded).
struct LoadedProfileState {
    bool loaded = false;
    std::string mode;
};
LoadedProfileState loadedProfileState(std::string_view listText, std::string_view name);

}  // namespace tamrel::security::apparmor
