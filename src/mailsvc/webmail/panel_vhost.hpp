#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "mailsvc/webmail/mail_vhost_record.hpp"

namespace tamrel::mailsvc {

// The panel's own vhost "tamrel-sitedesk.conf" on the panel host: port 80 for ACME challenges and
// the redirect to the panel port 3443; the TLS server with the panel's UI, its API, phpMyAdmin,
// webmail (Roundcube under /webmail or the SOGo locations) and the panel's security.txt.

inline constexpr std::string_view panelPort = "3443";

// The vhost text of `in` (mail_panel.tmpl); it reads host, certPath, keyPath, socket
// (panelPHPFPMSocket()), sogo (webmailEngineIsSOGo()), expires, listen
// (nginx::http2ListenBlock(panelPort)), assets and agentAddress.
Result<std::string> panelVhostText(const MailVhostRecord& in);

// `now` plus twelve calendar months in UTC, "YYYY-MM-DDTHH:MM:SSZ"; 29 February gives 1 March.
std::string securityTxtExpires(std::chrono::system_clock::time_point now);

// Renders the panel vhost for `host` (used as given), links it, tests nginx and reloads it, under
// the web server's change lock. When "nginx -t" refuses the configuration, the previous panel
// vhost and its link are put back and "nginx -t failed: <output>" is returned; nginx is not
// reloaded. A failed link or reload is only logged.
Result<void> renderPanelNginx(const Config& cfg, std::string_view host);

}  // namespace tamrel::mailsvc
