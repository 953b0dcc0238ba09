#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::hostadmin {

// What the settings page shows about the host. The *Of functions are the pure readings of a
// file's text or a command's output; the others read the host and never fail.

// The value of the first line beginning with "PRETTY_NAME=", double quotes trimmed from both
// ends; empty without one.
std::string osNameOf(std::string_view osRelease);
// osNameOf of /etc/os-release; empty (with the warning "failed to read /etc/os-release") when
// it cannot be read.
std::string parseOSName();

// The trimmed, non-empty lines of the package list, each name once, in the order first seen.
std::vector<std::string> packageNamesOf(std::string_view pkgsFile);
// packageNamesOf of /var/run/reboot-required.pkgs; [] when it cannot be read.
std::vector<std::string> rebootRequiredPkgs();

// A newer kernel than the running one is installed: both texts known and different.
bool kernelUpdatePending(std::string_view runningKernel, std::string_view newestInstalled);
// True while /var/run/reboot-required exists; otherwise kernelUpdatePending of "uname -r" and
// the newest installed linux-image package.
bool rebootRequired();

}  // namespace tamrel::hostadmin
