#pragma once

// What the SSH, audit and fix tests share: an sshd configuration of the test's own and the
// answer envelope.

#include <string>
#include <utility>

#include "core/json/json.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

// sshd's run-time directory and host keys, a main configuration that reads the drop-ins as
// Debian's does (the host's drop-ins removed), and the sandbox's ssh unit running, so that
// reloads succeed.
inline void prepareSSHServerConfig() {
    shell(
        "install -d -m 0755 /run/sshd /etc/ssh/sshd_config.d && ssh-keygen -A && "
        "rm -f /etc/ssh/sshd_config.d/*.conf && printf 'Include /etc/ssh/sshd_config.d/*.conf\\n"
        "UsePAM yes\\n' > /etc/ssh/sshd_config && systemctl start ssh");
}

inline Json envelope(Json data, Json error, const std::string& message) {
    return {{"data", std::move(data)}, {"error", std::move(error)}, {"message", message}};
}

}  // namespace tamrel::test
