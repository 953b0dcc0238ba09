#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::security {

// True when some directory directly under /home (not a link) holds a key file with a key in it
// (.ssh/authorized_keys with anything but white space). The files are read without following
// links and only when they are regular files of a bounded size, since their owners can replace
// them.
bool hasNonRootSSHKey();

// True when root's key file or a key file under /home holds a key.
bool hasAnySSHKey();

// True for the seven audit ids the fix route knows.
bool isFixableCheck(std::string_view check);

// What a fix did: whether it changed the host, and the text for the panel user.
struct SecurityFix {
    bool applied = false;
    std::string message;
};

// Repairs the finding `check` (one of isFixableCheck's ids). The SSH login fixes refuse (applied
// false) when no one could log in with a key afterwards; the port finding only answers with
// advice. Fails when a step fails: the drop-in or the jail file cannot be written, sshd does not
// reload (under `stop`), or a systemctl or apt-get run fails.
Result<SecurityFix> fixSecurityIssue(std::string_view check, std::stop_token stop);

}  // namespace tamrel::security
