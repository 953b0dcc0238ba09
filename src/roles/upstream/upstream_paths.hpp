/*
 * Turns a repository name into the paths of its apt keyring, source list and pin file, so that the
 * code writing them and the `signed-by` entry naming the keyring agree.
 */
#pragma once

#include <string>
#include <string_view>

#include "core/apt/apt_paths.hpp"

namespace tamrel::roles {

// The three files of the vendor repository `name`.
inline std::string upstreamKeyringPath(std::string_view name) {
    return std::string(apt::keyringsDir()) + "/tamrel-" + std::string(name) + ".gpg";
}
inline std::string upstreamSourceListPath(std::string_view name) {
    return "/etc/apt/sources.list.d/tamrel-" + std::string(name) + ".list";
}
inline std::string upstreamPinFilePath(std::string_view name) {
    return "/etc/apt/preferences.d/tamrel-" + std::string(name) + ".pref";
}

}  // namespace tamrel::roles
