#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/opcache routes of one PHP branch: its OPcache figures and the reset of its caches.
// Holds nothing.
struct OPcacheHandler {
    // GET /api/v1/opcache/:version/status: the shared master's figures through FastCGI, else the
    // command-line interpreter's (which only show whether the extension is there and on).
    void Status(http::Context& ctx) const;
    // POST /api/v1/opcache/:version/reset: reloads every master of the branch, which empties
    // their caches.
    void Reset(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes
