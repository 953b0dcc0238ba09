#pragma once

#include <string>

namespace tamrel::host {

// True when the Debian package ("name" or "name:arch") is installed, held ones included, as dpkg's
// database says (read from its files, not through dpkg-query); an unknown package, one removed
// with its configuration left, one half installed or unpacked only, or an unreadable database
// all give false.
bool isDpkgInstalled(const std::string& package);

}  // namespace tamrel::host
