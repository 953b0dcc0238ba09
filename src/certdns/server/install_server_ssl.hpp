#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::certdns {

// POST /api/v1/ssl/install-server: checks the service, host name, e-mail address and mode (400
// otherwise), then installServerCertificate; answers {"cert_path", "key_path", "applied"}.
void InstallServerSSL(http::Context& ctx, const Config* cfg);

}  // namespace tamrel::certdns
