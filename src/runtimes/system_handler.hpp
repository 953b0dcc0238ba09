#pragma once

#include "core/http/context.hpp"

namespace tamrel {

// The /api/v1/system routes about the host as a whole. Holds nothing: every operation works from
// the request and the host.
struct SystemHandler {
    // GET /api/v1/system/service-load
    void ServiceLoad(http::Context& ctx) const;
};

}  // namespace tamrel
