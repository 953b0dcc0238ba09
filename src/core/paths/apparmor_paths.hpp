/*
 * Builds the names and paths of customer profiles from one directory and one prefix.
 */
#pragma once

#include <string>
#include <string_view>

namespace tamrel::apparmor {

// Every customer profile is "/etc/apparmor.d/tamrel-<user>", declared as profile "tamrel-<user>".

constexpr const char* profilesDir() {
    return "/etc/apparmor.d";
}
// Repeats the directory and prefix as literal text, so it must change together with profilesDir()
// and customerProfilePrefix.
inline constexpr const char* customerProfilePattern = "/etc/apparmor.d/tamrel-*";
inline constexpr std::string_view customerProfilePrefix = "tamrel-";

inline std::string customerProfileName(std::string_view user) {
    return std::string(customerProfilePrefix).append(user);
}

// "web1" gives "/etc/apparmor.d/tamrel-web1".
inline std::string customerProfilePath(std::string_view user) {
    return std::string(profilesDir()).append("/").append(customerProfileName(user));
}

}  // namespace tamrel::apparmor
