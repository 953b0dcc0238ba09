#pragma once

#include "core/error/error.hpp"

namespace tamrel {
struct RouteSetup;
}

namespace tamrel::runtimes {

// Registers the routes of the customer runtimes and resource limits: PHP-FPM, PHP settings,
// OPcache, applications, runtime versions, Composer, cron, containers, slices, quotas, mail rate
// limits, service load. Fails, with "init phpconfig handler: <why>", when the pool template does
// not parse.
Result<void> registerRuntimeRoutes(RouteSetup& setup);

}  // namespace tamrel::runtimes
