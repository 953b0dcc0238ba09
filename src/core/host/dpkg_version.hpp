#pragma once

#include <string>

namespace tamrel::host {

// The installed version of a Debian package as dpkg's database holds it ("1:1.22.1-9"), or the
// empty text when dpkg does not know the package (or its database cannot be read).
std::string dpkgVersion(const std::string& package);

}  // namespace tamrel::host
