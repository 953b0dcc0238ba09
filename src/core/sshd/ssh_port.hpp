#pragma once

#include <string>
#include <string_view>

#include "core/sshd/sshd_paths.hpp"

namespace tamrel::sshd {

// The value of the last active line "<name> <value>" of an SSH server configuration (the name
// matched with its letter case; comment lines skipped; "Port=22" is no such line), trimmed; the
// empty text when there is none. A trailing comment stays part of the value.
std::string extractSSHDirective(std::string_view config, std::string_view name);

// The port of the SSH server given the texts of the main file and of the drop-in, "22" when
// neither sets one. The drop-in is read last, so its Port line wins.
std::string sshPortFrom(std::string_view mainConfig, std::string_view dropIn);

// The SSH server's port as configured on this host, as text ("22" when none is set; a file that
// cannot be read counts as empty).
std::string configuredSSHPort();

}  // namespace tamrel::sshd
