#pragma once

#include "core/nginx/nginx_paths.hpp"

namespace tamrel::roles {

// The nginx and firewall pieces the web role lays down. None of them tests or reloads nginx: the
// next change that reloads it brings them into effect. Failures are logged, never returned.

// Writes the global HTTP/3 settings when nginx was built with QUIC (an nginx without it refuses
// them, and every later nginx test would fail), then opens UDP 443 for QUIC. An http3.conf that
// exists already is the operator's and is kept; the firewall step runs for it too.
void configureNginxHTTP3();

}  // namespace tamrel::roles
