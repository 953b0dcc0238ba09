#pragma once

#include <memory>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/http/router.hpp"

namespace tamrel {

// Makes every handler object and registers every route of the agent: the public routes, the
// /api/v1 group behind the bearer token, and the mail role groups when the server holds them.
Result<std::unique_ptr<http::Router>> buildRouter(const Config& cfg);

}  // namespace tamrel
