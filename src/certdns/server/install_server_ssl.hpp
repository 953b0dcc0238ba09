#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::certdns {

// POST /api/v1/ssl/install-server: installs the server certificate of the panel, the mail
// services or both, from Let's Encrypt (through the ACME webroot when port 80 is taken, else
// certbot's own listener) or from a checked custom pair, and applies it to each service inside
// that service's transaction. A step that fails answers 500 with its error; the steps before it
// stay applied and the certificate files stay.
void InstallServerSSL(http::Context& ctx, const Config* cfg);

}  // namespace tamrel::certdns
