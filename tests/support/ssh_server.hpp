#pragma once

// sshd inside a host test's sandbox, as the remote server the agent logs in to, with the logins
// and keys a test needs. Every server ends with the sandbox.

#include <string>
#include <vector>

namespace tamrel::test {

// Starts an sshd named `name` on 127.0.0.1 at each of `ports`, with a new ed25519 host key and a
// configuration of its own (/etc/ssh/tamrel-test-<name>): key and password logins, no PAM, SFTP.
// Waits until every port shows the host key; fails the test otherwise.
void startSSHServer(const std::string& name, const std::vector<int>& ports);

// The host key the server shows, as "ssh-ed25519 AAAA…" (no comment).
std::string sshHostKey(const std::string& name);

// Gives the running server a new host key and waits until `port` shows it.
void rotateSSHHostKey(const std::string& name, int port);

// Makes a key pair without a passphrase: the private key at `path`, the public one beside it
// with ".pub".
void makeSSHKeyPair(const std::string& path);

// A Linux login for the servers: a home of its own, `password`, `shell`, and each public key
// file of `authorizedKeys` admitted.
void addSSHLogin(const std::string& user, const std::string& password,
                 const std::vector<std::string>& authorizedKeys,
                 const std::string& shell = "/bin/bash");

}  // namespace tamrel::test
