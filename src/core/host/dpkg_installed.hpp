#pragma once

#include <string>

namespace tamrel::host {

// True when the Debian package is installed; an unknown package, one removed with its
// configuration left, or a missing dpkg-query all give false.
bool isDpkgInstalled(const std::string& package);

}  // namespace tamrel::host
