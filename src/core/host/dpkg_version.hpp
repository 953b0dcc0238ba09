#pragma once

#include <string>

namespace tamrel::host {

// The installed version of a Debian package as dpkg reports it ("1:1.22.1-9"), or the empty text
// when dpkg does not know the package (or dpkg-query cannot run).
std::string dpkgVersion(const std::string& package);

}  // namespace tamrel::host
