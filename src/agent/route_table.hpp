#pragma once

#include <memory>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/http/router.hpp"

namespace tamrel {

// Makes the handler state the subsystems share and has each subsystem register its routes: the
// public routes, the /api/v1 group behind the bearer token, and the mail role groups when the
// server holds them.
Result<std::unique_ptr<http::Router>> buildRouter(const Config& cfg);

}  // namespace tamrel
