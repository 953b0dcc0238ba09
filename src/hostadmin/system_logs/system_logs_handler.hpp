#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The host's own logs by type (system_log_sources.hpp). Holds nothing.
struct SystemLogsHandler {
    // GET /api/v1/system-logs: the newest lines with their levels.
    void GetLogs(http::Context& ctx) const;
    // GET /api/v1/system-logs/download: the same lines as a text file.
    void DownloadLogs(http::Context& ctx) const;
};

}  // namespace tamrel::hostadmin
