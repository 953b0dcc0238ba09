#pragma once

#include "core/config/config.hpp"

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The /api/v1/phpfpm routes: restart of a customer's own master, reload of every master of a
// PHP branch, the shared pool directory's status and the pool drift report.
struct PHPFPMHandler {
    const Config* cfg;

    void RestartUser(http::Context& ctx) const;
    void Reload(http::Context& ctx) const;
    void Status(http::Context& ctx) const;
    void PoolDriftScan(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes
