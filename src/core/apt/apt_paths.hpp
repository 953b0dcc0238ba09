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

}  // namespace tamrel::apt
