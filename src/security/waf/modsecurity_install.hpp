#pragma once

#include <stop_token>

#include "core/error/error.hpp"

namespace tamrel::security::waf {

// Installs the nginx ModSecurity module and the Core Rule Set when the module's settings file
// cannot be found, then runs SetupModSecurityConfig. `stop` (the request ending) kills a running
// package command, which then counts as failed. Failure: "apt install modsecurity: <why>: <the
// first five lines of apt's output>".
Result<void> ensureModSecurity(std::stop_token stop);

}  // namespace tamrel::security::waf
