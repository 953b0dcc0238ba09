#pragma once

#include "core/http/context.hpp"

namespace tamrel {

// GET /health: no token needed.
void healthAnswer(http::Context& ctx);

// GET /api/v1/system/version.
void versionAnswer(http::Context& ctx);

}  // namespace tamrel
