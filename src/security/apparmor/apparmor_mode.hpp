#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::security::apparmor {

// Persists the host-wide mode word in the mode file (sites::appArmorModePath), without a line
// end: its directory is made with its parents (0750) when missing, a new file gets 0600 and an
// existing one keeps its mode. Directory and write errors are returned unchanged.
Result<void> writeAppArmorMode(const std::string& mode);

// `profile` with its mode flags switched: for "enforce" every "flags=(complain)" becomes
// "flags=(enforce)", for any other mode every "flags=(enforce)" becomes "flags=(complain)".
// A header with other flags beside the mode stays as it is.
std::string rewriteProfileMode(std::string_view profile, std::string_view mode);

// Switches every customer profile (customerProfilePattern) to `mode` ("complain" or
// "enforce"), reloads each, and persists the mode last, also when some profiles failed.
// Refused before anything changes: "invalid apparmor mode: \"<mode>\"", "apparmor kernel module
// not available", "apparmor_parser not found". After the whole pass: "<failed> of <total>
// profiles failed to switch to <mode> mode". A switch by a request and one by the denial watcher
// never interleave: the rewrite of every profile, the reloads and the mode file form one step.
Result<void> SetAppArmorMode(const std::string& mode);

}  // namespace tamrel::security::apparmor
