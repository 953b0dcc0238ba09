#pragma once

#include <memory>

#include "core/config/config.hpp"
#include "core/http/router.hpp"

namespace tamrel {

struct SiteHandlerState;

// What each subsystem's route registration is given: the two places routes go and the handler
// state that routes of several subsystems share. A subsystem makes its own handler objects from
// these, once, and binds every route of its own there.
struct RouteSetup {
    http::RouteGroup& root;  // public routes on the router itself: no token
    http::RouteGroup& api;   // "/api/v1", every route behind the bearer token
    const Config& cfg;
    std::shared_ptr<const SiteHandlerState> site;
};

}  // namespace tamrel
