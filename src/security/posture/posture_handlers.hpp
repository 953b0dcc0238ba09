#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::security {

// The site diagnostics route of this subsystem: one customer's isolation checklist.
struct SiteDiagnosticsHandler {
    // POST /api/v1/system/site-security-posture {"username", "domain"}.
    void SecurityPosture(http::Context& ctx) const;
};

// The file manager route of this subsystem: a site's security.txt.
struct FileManagerHandler {
    std::string webRoot;  // WEB_ROOT as configured

    // POST /api/v1/filemanager/security-txt {"username", "doc_root", "content"}.
    void PublishSecurityTxt(http::Context& ctx) const;
};

}  // namespace tamrel::security
