#pragma once

#include <string>

#include "core/json/json.hpp"

namespace tamrel::mailsvc {

// What every mail vhost and mail client file is rendered from: the webmail and mail hosts, the
// groupware host, the MTA-STS policy host and the panel. Each template reads the fields its form
// needs; a form that needs more adds them to mailTemplateData's object.
struct MailVhostRecord {
    std::string host;
    // The mail domain: a mail host's base domain, a groupware or policy host's domain.
    std::string base;
    std::string socket;  // panelPHPFPMSocket()
    std::string certPath;
    std::string keyPath;
    bool hasCert = false;
    // The SOGo form rather than the Roundcube one.
    bool sogo = false;
    std::string expires;       // the panel's security.txt, securityTxtExpires()
    std::string listen;        // nginx::http2ListenBlock(port)
    std::string assets;        // sogoWebResourcesDir()
    std::string agentAddress;  // agentProxyAddress(cfg)
};

// The record under the names the templates use (.Host, .Cert, .SOGo, …).
Json mailTemplateData(const MailVhostRecord& r);

}  // namespace tamrel::mailsvc
