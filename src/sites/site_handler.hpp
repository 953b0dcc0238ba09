#pragma once

#include <memory>

#include "core/site_handler.hpp"

namespace tamrel {

namespace http {
class Context;
}

namespace sites {

// The site handler's routes that the sites folder answers, over the state all of them share.
struct SiteHandler {
    std::shared_ptr<const SiteHandlerState> state;

    // POST /api/v1/sites: creates a hosting site (site_create.cpp).
    void Create(http::Context& ctx) const;
};

}  // namespace sites
}  // namespace tamrel
