#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::nginx {

// The panel's nginx test and reload. One object serves both routes for the life of the process.
struct Handler {
    const Config* cfg = nullptr;

    // POST /api/v1/nginx/reload: tests, then runs the configured reload command.
    void Reload(http::Context& ctx) const;
    // GET /api/v1/nginx/test: {"valid": true|false}; creates missing vhost log directories too.
    void Test(http::Context& ctx) const;
};

}  // namespace tamrel::nginx
