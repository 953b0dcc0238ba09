#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/paths/apparmor_paths.hpp"

namespace tamrel::sites {

inline constexpr const char* appArmorModePath = "/var/lib/tamrel/apparmor_mode";

// The host's AppArmor mode for the agent's profiles: "enforce" when the mode file holds that word
// (surrounding white space ignored), else "complain" (also for a missing or unreadable file).
std::string readAppArmorMode();

// Held by whoever reads the mode and then writes profiles in it (a site's profile, the profile
// sync, a mode switch over all profiles and the mode file), so that a profile written during a
// switch cannot keep the old mode after the switch has rewritten the others.
std::mutex& appArmorModeLock();

// The profile "tamrel-<user>": the customer's home, temporary directory and PHP-FPM socket, the
// system libraries and PHP configuration read-only, and explicit denials of the agent's
// configuration and root's home. Other customers' homes are covered by AppArmor's default
// denial: an explicit deny over every home would also beat the allow rules of the customer's own
// home (deny rules win whatever their order), so under enforce the customer would lose its own
// files. A mode other than "enforce" is written as "complain". The values must be checked: they
// become AppArmor path rules.
std::string BuildAppArmorProfile(std::string_view user, std::string_view home,
                                 std::string_view tmpDir, std::string_view phpVersion,
                                 std::string_view mode);

// Writes the profile "tamrel-<user>" into `profilesDir` (0644) in the current mode, under
// appArmorModeLock(), and loads it with "apparmor_parser -r": profiles written while the parser
// runs for others are loaded together by its next run. Failures are logged as warnings, never
// returned: a host without AppArmor only loses the profile.
void createAppArmorProfile(const std::string& user, const std::string& home,
                           const std::string& tmpDir, const std::string& phpVersion,
                           const std::string& profilesDir = apparmor::profilesDir());

}  // namespace tamrel::sites
