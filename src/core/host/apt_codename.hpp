#pragma once

#include <string>
#include <string_view>

namespace tamrel::host {

// The release code name the platform's package sources and package URLs carry: "trixie" on every
// host. The panel's package repository publishes one release, and the vulnerability data the panel
// matches package URLs against is keyed by it, so a bookworm host still says trixie.
std::string aptCodename();

}  // namespace tamrel::host
