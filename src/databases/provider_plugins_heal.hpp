#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tamrel::databases {

// The plugin a MariaDB provider drop-in loads: the first "plugin[-_]load[-_]add = provider_<name>"
// of its text, else its file name without "provider_" and ".cnf" (also when it cannot be read,
// `text` then empty); empty when neither gives one.
std::string providerPluginName(std::string_view fileName, std::string_view text);

// Those of `packages` that APT's extended_states marks as automatically installed (what
// "apt-mark showauto" lists), in the order given.
std::vector<std::string> mariaAutoProviderPkgs(const std::vector<std::string>& packages);

// Starts MariaDB when its unit exists and is not active, logging the outcome.
void healMariaDBIfDown();

// MariaDB aborts at start when a provider plugin its drop-ins load
// (mariadb::providerDropInsGlob()) has lost its library to an autoremove. Reinstalls
// the packages of the missing libraries (180 s bound, waiting up to 120 s for the dpkg lock),
// marks every provider package that is marked automatic as manual, and, after a reinstall, starts
// MariaDB when it is down.
void healMariaDBProviderPlugins();

}  // namespace tamrel::databases
