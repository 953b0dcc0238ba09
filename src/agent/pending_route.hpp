#pragma once

#include <string_view>

#include "core/http/router.hpp"

namespace tamrel {

// The answer of a route whose operation is not built yet: 501 with the common envelope.
// `operation` names the handler method that will answer the route.
http::Handler pending(std::string_view operation);

}  // namespace tamrel
