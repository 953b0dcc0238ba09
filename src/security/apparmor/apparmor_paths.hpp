#pragma once

#include <string>
#include <string_view>

#include "core/paths/apparmor_paths.hpp"

namespace tamrel::security::apparmor {

// Present when the kernel has the AppArmor module.
inline constexpr const char* appArmorKernelDir = "/sys/kernel/security/apparmor";

// The kernel's list of loaded profiles: one a line, the name, a blank and the mode in
// parentheses.
inline constexpr const char* loadedProfilesPath = "/sys/kernel/security/apparmor/profiles";

// The customer profiles live in core, where the sites that write them reach them too.
using ::tamrel::apparmor::customerProfileName;
using ::tamrel::apparmor::customerProfilePath;
using ::tamrel::apparmor::customerProfilePattern;
using ::tamrel::apparmor::customerProfilePrefix;
inline constexpr std::string_view legacyProfilePrefix = "veltrax-";

// The recorded denials, oldest first, one JSON object a line.
inline constexpr const char* appArmorDenialsPath = "/var/lib/tamrel/apparmor-denials.jsonl";

}  // namespace tamrel::security::apparmor
