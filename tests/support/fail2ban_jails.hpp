#pragma once

// A real fail2ban server for the routes that read and change it: the sandbox has no journal, so
// every jail the start-up writes reads a small log file of its own under /var/log/f2b-test.

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "firewall/fail2ban/startup_jails.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

// Writes the start-up's jails as the agent's start does and starts the server on them.
inline void startFail2banOnTestLogs() {
    shell(
        "mkdir -p /var/log/f2b-test /run/sandbox/units && touch "
        "/run/sandbox/units/fail2ban.real");
    std::ofstream local("/etc/fail2ban/jail.d/zz-test.local");
    local << "[DEFAULT]\nbackend = polling\n";
    for (const char* jail : {"sshd", "proftpd", "postfix-sasl", "postfix", "dovecot"}) {
        shell(std::string("touch /var/log/f2b-test/") + jail + ".log");
        local << "[" << jail << "]\nlogpath = /var/log/f2b-test/" << jail << ".log\n";
    }
    local.close();
    firewall::ensureFail2banJails();
    firewall::ensureWPLoginFail2banJail();
    ASSERT_EQ(runShell("fail2ban-client ping").status, 0);
}

}  // namespace tamrel::test
