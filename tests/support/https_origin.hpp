#pragma once

#include <string>

namespace tamrel::test {

// Serves the files under `dir` over HTTPS on a free loopback port, with a fresh self-signed
// certificate added to the sandbox's CA bundle so that the agent's downloads trust it. Returns
// the origin ("https://127.0.0.1:PORT") once it answers; throws if it never does.
std::string serveHttpsOrigin(const std::string& dir);

}  // namespace tamrel::test
