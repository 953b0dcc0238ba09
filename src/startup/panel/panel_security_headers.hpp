#pragma once

#include <string>

namespace tamrel::startup {

// `vhost` with the anti-framing and no-sniff headers (X-Frame-Options, a frame-ancestors
// Content-Security-Policy, X-Content-Type-Options) on lines of their own right after its first
// Cache-Control header; unchanged without that header or when "X-Frame-Options" follows it
// within 200 bytes already.
std::string withPanelSecurityHeaders(const std::string& vhost);

// Adds those headers to the panel vhost once (tested, else put back; reloaded).
void ensurePanelSecurityHeaders();

}  // namespace tamrel::startup
