#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// POST /api/v1/system/site-diagnostics: the health report of one customer's site. It only reads:
// the customer's logs (never through a link, never anything but a regular file), the state of
// the customer's own PHP-FPM master and the quota report. A system account is refused as site
// creation refuses it; `webRoot`, where the customers' homes lie, tells the two apart.
struct SiteDiagnosticsHandler {
    std::string webRoot;

    void Diagnose(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools
