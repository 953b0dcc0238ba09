#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sites {

// Apache behind nginx trusts the visitor address nginx passes in X-Real-IP, so the backend must
// answer nginx alone: nginx adds a header with a secret of the host's (root-only files on both
// sides), and every backend vhost refuses a request without it. And since every customer's
// PHP-FPM socket is open to Apache's account, a hook refuses a request that a .htaccess sends to
// any PHP-FPM socket but its own site's, and takes the secret out before PHP sees the request.

// The header nginx adds.
inline constexpr std::string_view backendSecretHeader = "X-Tamrel-Backend";

// The included guard of the backend vhosts for `secret`.
std::string apacheBackendGuardText(std::string_view secret);

// nginx's header line for `secret`.
std::string nginxBackendSecretText(std::string_view secret);

// The hook's script.
extern const std::string_view handlerGuardLua;

// The secret of nginxBackendSecretText's text, or "" when `text` holds none.
std::string backendSecretIn(std::string_view text);

// Writes the guard (0600), the hook's script (0644) and nginx's header (0600) when missing or
// different, keeping the secret already in place (a new one when nginx's file holds none).
// True when a file changed. Fails with "write <path>: <reason>".
Result<bool> ensureApacheBackendGuard();

}  // namespace tamrel::sites
