#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"

namespace tamrel::sites {

// Vhosts written before the backend had its guard: the Apache vhost of an Apache-backed site
// without the guard's include, the nginx proxy vhost without the secret header's include.

// `text` of an agent's Apache backend vhost with the guard included after its trusted-proxy line,
// or nothing when it has the guard, is not such a vhost, or has no such line.
std::optional<std::string> withApacheBackendGuard(std::string_view text);

// `text` of an nginx vhost with the secret header included after each pass to the backend, or
// nothing when no pass to it lacks the header.
std::optional<std::string> withBackendSecretHeader(std::string_view text);

// At start, on a host whose Apache serves as the backend: writes the guard and the secret
// (ensureApacheBackendGuard), enables mod_lua, and gives the older vhosts their includes in one
// webserver transaction (nginx and Apache test the result; a refused result is put back and
// logged). Logs what it did; never fails.
void retrofitApacheBackendGuard(const Config& cfg);

}  // namespace tamrel::sites
