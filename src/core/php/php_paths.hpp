#pragma once

#include <string>
#include <string_view>

namespace tamrel::php {

// The PHP branches' configuration trees, Debian's layout: "/etc/php/<version>/…". The pool
// directory the agent writes customer pools to is configurable (PHPFPM_CONFIG_DIR, see
// Config::phpfpmPoolDir); the paths here are where Debian's PHP-FPM puts them.

// The parent of every branch's tree: one directory per installed version.
constexpr const char* configRoot() {
    return "/etc/php";
}

// The default of PHPFPM_CONFIG_DIR, "{version}" standing for the branch.
constexpr const char* defaultPoolDirTemplate() {
    return "/etc/php/{version}/fpm/pool.d";
}

// The pool directory of one branch.
inline std::string poolDir(std::string_view version) {
    return std::string(configRoot()).append("/").append(version).append("/fpm/pool.d");
}

// Every pool file of every branch, and a customer's pool file in any branch.
constexpr const char* poolFilesGlob() {
    return "/etc/php/*/fpm/pool.d/*.conf";
}
inline std::string customerPoolGlob(std::string_view user) {
    return std::string("/etc/php/*/fpm/pool.d/").append(user).append(".conf");
}

// The agent's hardening settings of a branch's PHP-FPM, and the same file in every branch.
inline std::string hardeningIni(std::string_view version) {
    return std::string(configRoot())
        .append("/")
        .append(version)
        .append("/fpm/conf.d/99-tamrel-hardening.ini");
}
constexpr const char* hardeningIniGlob() {
    return "/etc/php/*/fpm/conf.d/99-tamrel-hardening.ini";
}

// A branch's tree, the configuration of its command-line PHP, and the pool directory of every
// branch.
inline std::string branchDir(std::string_view version) {
    return std::string(configRoot()).append("/").append(version);
}
inline std::string cliConfDir(std::string_view version) {
    return branchDir(version).append("/cli");
}
constexpr const char* poolDirsGlob() {
    return "/etc/php/*/fpm/pool.d";
}
// The drop-in directory of every branch.
constexpr const char* confDirsGlob() {
    return "/etc/php/*/fpm/conf.d";
}

}  // namespace tamrel::php
