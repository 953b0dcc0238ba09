#pragma once

#include <string>
#include <string_view>

namespace tamrel::roles {

inline constexpr const char* aptSourceListGlob = "/etc/apt/sources.list.d/*.list";

// The external multi-version PHP repository: its one canonical source list and its own keyring.
inline constexpr const char* orvekPHPListPath = "/etc/apt/sources.list.d/orvek-php.list";
inline constexpr const char* orvekPHPKeyringPath = "/etc/apt/keyrings/orvek-php.gpg";

// The configuration directory of a PHP branch, "/etc/php/<version>".
inline std::string phpBranchEtcDir(std::string_view version) {
    return "/etc/php/" + std::string(version);
}

// The ionCube ini file every SAPI's conf.d links to or copies.
inline std::string ionCubeModsIniPath(std::string_view version) {
    return phpBranchEtcDir(version) + "/mods-available/ioncube.ini";
}

}  // namespace tamrel::roles
