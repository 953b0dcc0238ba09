#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::hostadmin {

// The system routes of the host administration: what the host runs and how it fares. Holds
// nothing; each route reads the host afresh, except the CPU figure, which the sampler keeps.
struct SystemHandler {
    // GET /api/v1/system/metrics (metrics/)
    void Metrics(http::Context& ctx) const;
};

}  // namespace tamrel::hostadmin
