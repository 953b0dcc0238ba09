#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamrel::systemd {

// systemd reads every "-" in a slice name as a step down the slice tree, so a customer name is
// escaped the way systemd-escape does it before it becomes part of a unit name: every byte other
// than a letter, digit, ":", "_" or a "." that does not lead is written as "\xNN" (lower-case
// hex). "web-1" thereby becomes "web\x2d1" and can neither land inside the slice of "web" nor
// make an invalid unit name such as "tamrel-a-.slice".
std::string systemdEscape(std::string_view text);

// The inverse of systemdEscape; nullopt for a text that systemdEscape cannot have produced.
std::optional<std::string> systemdUnescape(std::string_view escaped);

// The unit name of a customer's resource slice, a direct child of "tamrel.slice":
// "tamrel-" + the escaped user name + ".slice". Every place that writes or reads a customer slice
// name (slice units, the units that run inside the slice, the cgroup directories) goes through
// this. `user` must not be empty; callers check user names first.
std::string customerSliceName(std::string_view user);

// The user name a customer slice unit or cgroup directory name stands for, or nullopt when the
// name is not one customerSliceName can give.
std::optional<std::string> customerFromSliceName(std::string_view sliceName);

}  // namespace tamrel::systemd
