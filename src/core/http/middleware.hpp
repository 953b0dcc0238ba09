#pragma once

#include <string>
#include <string_view>

#include "core/http/router.hpp"

namespace tamrel::http {

// Catches anything a handler throws: the failure and a stack go to standard error, the client
// gets 500 with an empty body, and no request log line is written for it.
Middleware recoveryMiddleware();

// Writes the "request" log line after the rest of the chain has run.
Middleware requestLogger();

// Lets a request through only with "Authorization: Bearer <token>" (scheme in any case).
Middleware bearerToken(std::string token);

// What the value of a request's first Authorization header says against `token`: the check of
// bearerToken, also made by the server before a request gets a worker.
enum class BearerCheck { missing, badFormat, wrongToken, passed };
BearerCheck checkBearer(std::string_view authorization, std::string_view token);

// The client address for the request log: the first X-Forwarded-For entry or X-Real-IP when
// they hold an address, else the peer. A value for the log only, never for access decisions.
std::string clientAddressForLog(const Context& ctx);

// The path as it goes into the log line: control bytes and bytes that are not well-formed UTF-8
// become %XX, so the line stays valid JSON whatever the request held.
std::string pathForLog(std::string_view path);

}  // namespace tamrel::http
