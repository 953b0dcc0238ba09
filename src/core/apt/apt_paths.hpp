#pragma once

namespace tamrel::apt {

// The package system's settings the agent reads: which origins unattended-upgrades installs from,
// and whether its periodic run is on.
constexpr const char* unattendedUpgradesConf() {
    return "/etc/apt/apt.conf.d/50unattended-upgrades";
}
constexpr const char* autoUpgradesConf() {
    return "/etc/apt/apt.conf.d/20auto-upgrades";
}

// The keyrings of the external repositories, each named by signed-by in its own source list.
constexpr const char* keyringsDir() {
    return "/etc/apt/keyrings";
}
// Every source list.
constexpr const char* sourceListsGlob() {
    return "/etc/apt/sources.list.d/*.list";
}

// The drop-ins of APT's settings, the agent's hook there that restores nginx's vhost includes
// after every package run, and the directory of the keyrings trusted for every source.
constexpr const char* confDir() {
    return "/etc/apt/apt.conf.d";
}
constexpr const char* nginxIncludesHook() {
    return "/etc/apt/apt.conf.d/99tamrel-nginx-includes";
}
constexpr const char* trustedKeyringsDir() {
    return "/etc/apt/trusted.gpg.d";
}

// APT's own record of the packages installed only as dependencies ("Auto-Installed: 1"), which
// apt-mark reads, and the package indexes "apt-get update" fetches.
constexpr const char* extendedStates() {
    return "/var/lib/apt/extended_states";
}
constexpr const char* packageListsGlob() {
    return "/var/lib/apt/lists/*_Packages*";
}

}  // namespace tamrel::apt
