#pragma once

namespace tamrel::hostadmin {

// The files the server settings read; the host changes only through its own tools.
inline constexpr const char* zoneinfoDir = "/usr/share/zoneinfo";
// Written by the package system when an upgrade wants a reboot, and the packages that asked.
inline constexpr const char* rebootRequiredMarker = "/var/run/reboot-required";
inline constexpr const char* rebootRequiredPkgsPath = "/var/run/reboot-required.pkgs";

}  // namespace tamrel::hostadmin
