#pragma once

#include <string>
#include <string_view>

namespace tamrel::security::apparmor {

// Present when the kernel has the AppArmor module.
inline constexpr const char* appArmorKernelDir = "/sys/kernel/security/apparmor";

// The kernel's list of loaded profiles: one a line, the name, a blank and the mode in
// parentheses.
inline constexpr const char* loadedProfilesPath = "/sys/kernel/security/apparmor/profiles";

// Every customer profile is "/etc/apparmor.d/tamrel-<user>", declared as profile "tamrel-<user>".
inline constexpr const char* customerProfilePattern = "/etc/apparmor.d/tamrel-*";
inline constexpr std::string_view customerProfilePrefix = "tamrel-";
inline constexpr std::string_view legacyProfilePrefix = "veltrax-";

inline std::string customerProfileName(std::string_view user) {
    return std::string(customerProfilePrefix) + std::string(user);
}

inline std::string customerProfilePath(std::string_view user) {
    return "/etc/apparmor.d/" + customerProfileName(user);
}

// The recorded denials, oldest first, one JSON object a line.
inline constexpr const char* appArmorDenialsPath = "/var/lib/tamrel/apparmor-denials.jsonl";

}  // namespace tamrel::security::apparmor
