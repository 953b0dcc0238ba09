#pragma once

#include <string>

#include "core/error/error.hpp"

namespace tamrel::certdns {

// Where the panel's vhost and the other subsystems find the panel's certificate and key: links to
// the installed pair.
inline constexpr const char* panelCertLink = "/etc/tamrel/ssl/panel.crt";
inline constexpr const char* panelKeyLink = "/etc/tamrel/ssl/panel.key";
// nginx's default certificate for every server block without its own, naming the pair itself.
inline constexpr const char* panelSSLSnippet = "/etc/nginx/conf.d/panel-ssl.conf";

// Points the two panel links at the pair and writes the nginx snippet, inside the web server's
// transaction: when the nginx test or the reload fails, the links and the snippet are put back
// as they were and the error is returned.
Result<void> applyPanelSSL(const std::string& certPath, const std::string& keyPath);

}  // namespace tamrel::certdns
