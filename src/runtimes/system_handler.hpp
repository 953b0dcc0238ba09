#pragma once

namespace tamrel::http {
class Context;
}

namespace tamrel::runtimes {

// The system handler's routes that the runtimes folder answers, about the host as a whole. Holds
// nothing: every operation works from the request and the host.
struct SystemHandler {
    // GET /api/v1/system/service-load
    void ServiceLoad(http::Context& ctx) const;
};

}  // namespace tamrel::runtimes
