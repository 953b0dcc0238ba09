#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::mailsvc {

// The panel's own vhost "tamrel-sitedesk.conf" on the panel host: port 80 for ACME challenges and
// the redirect to the panel port 3443; the TLS server with the panel's UI, its API, phpMyAdmin,
// webmail (Roundcube under /webmail or the SOGo locations) and the panel's security.txt.

inline constexpr std::string_view panelPort = "3443";

struct PanelVhostInputs {
    std::string host;
    std::string certPath;
    std::string keyPath;
    std::string socket;  // panelPHPFPMSocket()
    bool sogo = false;   // webmailEngineIsSOGo()
    std::string expires;
    std::string listen;        // http2ListenBlock("3443")
    std::string assets;        // sogoWebResourcesDir()
    std::string agentAddress;  // agentProxyAddress(cfg)
};

std::string panelVhostText(const PanelVhostInputs& in);

// `now` plus twelve calendar months in UTC, "YYYY-MM-DDTHH:MM:SSZ"; 29 February gives 1 March.
std::string securityTxtExpires(std::chrono::system_clock::time_point now);

// Renders the panel vhost for `host` (used as given), links it, tests nginx and reloads it, under
// the web server's change lock. When "nginx -t" refuses the configuration, the previous panel
// vhost and its link are put back and "nginx -t failed: <output>" is returned; nginx is not
// reloaded. A failed link or reload is only logged.
Result<void> renderPanelNginx(const Config& cfg, std::string_view host);

}  // namespace tamrel::mailsvc
