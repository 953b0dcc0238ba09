#pragma once

namespace tamrel::fail2ban {

// The jail of the SSH server, which the security fix writes when none protects it.
constexpr const char* sshJail() {
    return "/etc/fail2ban/jail.d/sshd.conf";
}

// The tree itself.
constexpr const char* configDir() {
    return "/etc/fail2ban";
}

}  // namespace tamrel::fail2ban
