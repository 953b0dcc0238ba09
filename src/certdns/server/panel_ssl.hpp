#pragma once

#include <string>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::certdns {

// Points the two panel links agentpaths::panelCert() and panelKey(), where the panel's vhost and
// the other subsystems find the panel's certificate and key, at the pair and writes the nginx
// snippet nginx::panelSSLConf() (the default certificate of every server block without its own),
// inside the web server's transaction: when the nginx test or the reload fails, the links and the
// snippet are put back as they were and the error is returned.
Result<void> applyPanelSSL(const Config& cfg, const std::string& certPath,
                           const std::string& keyPath);

}  // namespace tamrel::certdns
