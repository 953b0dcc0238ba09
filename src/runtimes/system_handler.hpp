#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The system route of the runtimes: how the host's CPU and memory are shared. Holds nothing: it
// reads the host afresh.
struct SystemHandler {
    // GET /api/v1/system/service-load (slices/)
    void ServiceLoad(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes
