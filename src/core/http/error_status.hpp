#pragma once

#include "core/error/error.hpp"

namespace tamrel::http {

// The HTTP status that answers a failed request, by the kind of its error or of an error it
// wraps: 400 for invalid input, 404 for something that does not exist, `otherwise` for the rest
// (the route decides what the rest means: 403 for a refusal, 500 for a failure).
int errorStatus(const Error& err, int otherwise);

}  // namespace tamrel::http
