/*
 * Inserts the panel's anti-framing and no-sniff headers behind the first Cache-Control header of
 * its vhost. withPanelSecurityHeaders works on text alone; ensurePanelSecurityHeaders hands a
 * changed text to repairPanelVhost and stops when nothing changed.
 */
#include "startup/panel/panel_security_headers.hpp"

#include <string_view>

#include "core/fs/read_file.hpp"
#include "core/log/log.hpp"
#include "core/nginx/nginx_paths.hpp"
#include "startup/panel/panel_vhost_repair.hpp"

namespace tamrel::startup {

namespace {

constexpr std::string_view cacheControl =
    R"(add_header Cache-Control "no-cache, no-store, must-revalidate";)";
// Each header brings its own leading newline, and whatever followed Cache-Control in the vhost
// then follows the last one.
constexpr std::string_view securityHeaders =
    "\n        add_header X-Frame-Options \"SAMEORIGIN\" always;"
    "\n        add_header Content-Security-Policy \"frame-ancestors 'self'\" always;"
    "\n        add_header X-Content-Type-Options \"nosniff\" always;";

}  // namespace

std::string withPanelSecurityHeaders(const std::string& vhost) {
    size_t at = vhost.find(cacheControl);
    if (at == std::string::npos) return vhost;
    size_t end = at + cacheControl.size();
    // After an insertion "X-Frame-Options" starts 20 bytes past the Cache-Control header (a
    // newline, 8 spaces and "add_header "), well inside the window, so a second run adds nothing.
    if (vhost.substr(end, 200).find("X-Frame-Options") != std::string::npos) return vhost;
    std::string out = vhost;
    out.insert(end, securityHeaders);
    return out;
}

void ensurePanelSecurityHeaders() {
    auto text = fs::readFile(nginx::panelVhost());
    if (!text) return;
    std::string updated = withPanelSecurityHeaders(*text);
    if (updated == *text) return;
    if (!repairPanelVhost(updated, "ensurePanelSecurityHeaders",
                          "ensurePanelSecurityHeaders: nginx -t failed, reverting")) {
        return;
    }
    logInfo("ensurePanelSecurityHeaders: added clickjacking + hardening headers to panel vhost");
}

}  // namespace tamrel::startup
