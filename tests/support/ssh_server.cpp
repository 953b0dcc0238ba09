/*
 * Runs real sshd processes on the loopback address, each with a directory that holds its host key,
 * configuration, pid file and log. The server's name leads later calls back to that directory, so
 * nothing about a server is kept in memory. Starting a server and rotating its key both end by
 * polling ssh-keyscan until the port shows the key now on disk. Logins are ordinary system
 * accounts, so they belong to no particular server.
 */
#include "support/ssh_server.hpp"

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/wait/wait_until.hpp"
#include "support/host_tools.hpp"

namespace tamrel::test {

namespace {

using namespace std::chrono_literals;

std::string serverDir(const std::string& name) {
    return "/etc/ssh/tamrel-test-" + name;
}

// "type base64" of a public key line, without its comment.
std::string keyOf(const std::string& line) {
    size_t first = line.find(' ');
    // "ssh-ed25519 AAAA me@host" gives "ssh-ed25519 AAAA"; without a comment the newline ends the
    // key. With no space at all, `second` is npos and the whole line comes back.
    size_t second = first == std::string::npos ? first : line.find_first_of(" \n", first + 1);
    return line.substr(0, second);
}

// Whether ssh-keyscan finds `key` as the host key on `port`.
bool shows(int port, const std::string& key) {
    CommandResult scan =
        runShell(fmt::format("ssh-keyscan -T 5 -t ed25519 -p {} 127.0.0.1 2>/dev/null", port));
    return scan.status == 0 && scan.output.find(key) != std::string::npos;
}

}  // namespace

void startSSHServer(const std::string& name, const std::vector<int>& ports) {
    std::string dir = serverDir(name);
    // sshd refuses to start without its privilege separation directory, here /run/sshd.
    shell(
        fmt::format("install -d -m 0755 /run/sshd && install -d -m 0700 '{0}' && "
                    "ssh-keygen -q -t ed25519 -N '' -f '{0}/host_key'",
                    dir));
    std::ofstream config(dir + "/sshd_config");
    // ListenAddress below names no port, so sshd binds that address on each Port written here.
    for (int port : ports) config << "Port " << port << "\n";
    config << "ListenAddress 127.0.0.1\n"
              "HostKey "
           << dir << "/host_key\nPidFile " << dir
           << "/sshd.pid\n"
              "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
              "PubkeyAuthentication yes\nPermitRootLogin no\nSubsystem sftp internal-sftp\n";
    // Closing flushes the stream; sshd reads the file next and could otherwise find it incomplete.
    config.close();
    shell(fmt::format("/usr/sbin/sshd -f '{0}/sshd_config' -E '{0}/sshd.log'", dir));
    std::string key = sshHostKey(name);
    for (int port : ports) {
        ASSERT_TRUE(wait::until(
            60s, [&] { return shows(port, key); }, 100ms))
            << runShell("tail -n 20 '" + dir + "/sshd.log'").output;
    }
}

std::string sshHostKey(const std::string& name) {
    return keyOf(runShell("cat '" + serverDir(name) + "/host_key.pub'").output);
}

void rotateSSHHostKey(const std::string& name, int port) {
    // ssh-keygen asks before it overwrites a key, so the old pair is removed first. The && chain
    // sends the signal only after the new key was made.
    std::string dir = serverDir(name);
    // sshd reads its keys again when it re-executes itself on SIGHUP.
    shell(
        fmt::format("rm -f '{0}/host_key' '{0}/host_key.pub' && "
                    "ssh-keygen -q -t ed25519 -N '' -f '{0}/host_key' && "
                    "kill -HUP \"$(cat '{0}/sshd.pid')\"",
                    dir));
    // Read after the replacement, so a port that still shows the old key keeps the wait going.
    std::string key = sshHostKey(name);
    ASSERT_TRUE(wait::until(
        60s, [&] { return shows(port, key); }, 100ms));
}

void makeSSHKeyPair(const std::string& path) {
    shell(fmt::format("ssh-keygen -q -t ed25519 -N '' -C '' -f '{}'", path));
}

void addSSHLogin(const std::string& user, const std::string& password,
                 const std::vector<std::string>& authorizedKeys, const std::string& shellPath) {
    shell(
        fmt::format("useradd -m -s '{1}' '{0}' && install -d -m 0700 -o '{0}' -g '{0}' "
                    "/home/{0}/.ssh && : > /home/{0}/.ssh/authorized_keys",
                    user, shellPath));
    for (const std::string& key : authorizedKeys) {
        shell(fmt::format("cat '{}' >> /home/{}/.ssh/authorized_keys", key, user));
    }
    // The redirection above created the file as the user running the tests. With mode 0600 the
    // login has to own it for sshd to read it on that user's behalf.
    shell(
        fmt::format("chown '{0}:' /home/{0}/.ssh/authorized_keys && "
                    "chmod 0600 /home/{0}/.ssh/authorized_keys",
                    user));
    // The quoted 'EOF' keeps the shell from expanding a $ or backquote in the password.
    CommandResult set = runShell("chpasswd <<'EOF'\n" + user + ":" + password + "\nEOF");
    ASSERT_EQ(set.status, 0) << set.output;
}

}  // namespace tamrel::test
