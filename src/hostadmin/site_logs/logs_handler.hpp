#pragma once

#include <string>

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The web-server and PHP logs of the customers' sites, in their log directories under
// sitelogs::siteLogsRoot. Holds where the customers' homes lie, which tells a customer from a
// system account (refused as site creation refuses it); every route works on the logs as it
// finds them.
struct LogsHandler {
    std::string webRoot;

    // GET /api/v1/logs/:username: the last lines of a site log that pass the filters.
    void FilterTail(http::Context& ctx) const;
    // GET /api/v1/logs/:username/download: the live log or a rotated copy.
    void Download(http::Context& ctx) const;
    // GET /api/v1/logs/:username/rotation: the live log and its rotated copies.
    void Rotation(http::Context& ctx) const;
    // POST /api/v1/system/cleanup-site-logs: empties every ".log" file of a customer.
    void CleanupSiteLogs(http::Context& ctx) const;
    // POST /api/v1/system/cleanup-php-error-log: empties the customer's PHP error log.
    void CleanupPHPErrorLog(http::Context& ctx) const;
};

}  // namespace tamrel::hostadmin
