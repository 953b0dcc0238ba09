#pragma once

#include <string>

namespace tamrel::test {

// Where an HTTPS origin listens and the name it is reached by.
struct HttpsOriginAddress {
    // Added to the sandbox's loopback device when it is not a loopback address already, so a
    // test-network address (192.0.2.0/24) can stand for a public server.
    std::string address = "127.0.0.1";
    // A host name the sandbox's /etc/hosts maps to the address, and the certificate names; empty:
    // the origin is reached by its address.
    std::string name{};
    // 0: a free port. The agent's firewall lets in only its open ports (such as 443) on any
    // address but 127.0.0.1, so an origin the agent reaches on another address listens on one.
    int port = 0;
};

// Serves the files under `dir` over HTTPS on a free port, with a fresh self-signed certificate
// added to the sandbox's CA bundle so that the agent's downloads trust it. A request for a path
// beside which a file "<path>.redirect" lies is answered 302 with that file's text as Location.
// Returns the origin ("https://127.0.0.1:PORT", or the name in place of the address) once it
// answers; throws if it never does.
std::string serveHttpsOrigin(const std::string& dir, const HttpsOriginAddress& where = {});

}  // namespace tamrel::test
