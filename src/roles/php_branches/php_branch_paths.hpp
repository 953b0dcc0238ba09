#pragma once

#include <string>
#include <string_view>

#include "core/php/php_paths.hpp"

namespace tamrel::roles {

// The external multi-version PHP repository: its one canonical source list and its own keyring.
inline constexpr const char* orvekPHPListPath = "/etc/apt/sources.list.d/orvek-php.list";
inline constexpr const char* orvekPHPKeyringPath = "/etc/apt/keyrings/orvek-php.gpg";

// The ionCube ini file every SAPI's conf.d links to or copies.
inline std::string ionCubeModsIniPath(std::string_view version) {
    return php::branchDir(version) + "/mods-available/ioncube.ini";
}

}  // namespace tamrel::roles
