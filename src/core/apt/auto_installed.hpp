#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tamrel::apt {

// The packages marked as installed automatically in the text of APT's extended_states: the
// "Package:" of every stanza that has "Auto-Installed: 1". Same answer as "apt-mark showauto",
// without the package cache apt-mark builds first.
std::set<std::string> autoInstalledIn(std::string_view extendedStates);

// The same read from the host's file (apt::extendedStates()); none when it cannot be read.
std::set<std::string> autoInstalledPackages();

}  // namespace tamrel::apt
