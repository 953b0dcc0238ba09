#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::sitetools {

// POST /api/v1/system/site-diagnostics: the health report of one customer's site. It only reads:
// the customer's logs (never through a link, never anything but a regular file), the state of
// the customer's own PHP-FPM master and the quota report.
struct SiteDiagnosticsHandler {
    void Diagnose(http::Context& ctx) const;
};

}  // namespace tamrel::sitetools
