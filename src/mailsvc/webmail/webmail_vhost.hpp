#pragma once

#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/error/error.hpp"

namespace tamrel::mailsvc {

// The per-host webmail vhosts "tamrel-webmail-<host>.conf": SOGo behind nginx, or Roundcube
// through the panel's PHP-FPM socket, each with a TLS form once the host's certbot lineage holds
// both files and a plain form before.

// What a webmail vhost is rendered from.
struct WebmailVhostInputs {
    std::string host;
    std::string socket;  // panelPHPFPMSocket()
    std::string certPath;
    std::string keyPath;
    bool hasCert = false;
    // The SOGo form: the engine is SOGo and SOGo is configured.
    bool sogo = false;
    std::string listen;        // http2ListenBlock("443")
    std::string assets;        // sogoWebResourcesDir()
    std::string agentAddress;  // agentProxyAddress(cfg)
};

std::string webmailVhostText(const WebmailVhostInputs& in);

// The inputs of `host` as the host is now: its certificate, the engine, the socket.
Result<WebmailVhostInputs> webmailVhostInputs(const Config& cfg, std::string_view host,
                                              std::string_view socket);

std::string webmailVhostFileName(std::string_view host);

struct WebmailVhostCreated {
    bool ssl = false;
};

// Writes and enables the vhost of `host` (checked, lower case) in one nginx transaction labelled
// "create-webmail <host>".
Result<WebmailVhostCreated> createWebmailVhost(const Config& cfg, std::string_view host);

// Removes the vhost of `host` in the transaction "remove-webmail <host>".
Result<void> removeWebmailVhost(const Config& cfg, std::string_view host);

// Renders every enabled webmail vhost again in one transaction ("rerender-webmail"); none: no
// transaction. Failures are logged.
void rerenderWebmailVhosts(const Config& cfg);

}  // namespace tamrel::mailsvc
