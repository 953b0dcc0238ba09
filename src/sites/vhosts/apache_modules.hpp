#pragma once

#include <array>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::sites {

// The Apache modules of the backend. One Apache account serves every customer's site, so no
// module may let a site reach past its own files and PHP: mod_lua runs Lua that a .htaccess names
// (AddHandler lua-script) inside Apache, with Apache's rights over every customer; mod_status
// shows every site's requests in flight, query strings and visitors' addresses included.

// Enabled: PHP through PHP-FPM, rewrites, headers (and the secret's check), the visitor's address
// from nginx, and the log line that tells a customer what its .htaccess set in vain.
inline constexpr std::array<std::string_view, 5> backendModules = {
    "proxy_fcgi", "rewrite", "headers", "remoteip", "log_debug"};
// Disabled.
inline constexpr std::array<std::string_view, 2> refusedBackendModules = {"lua", "status"};

// Whether `module`'s load file is linked into mods-enabled.
bool moduleEnabled(std::string_view module);

// Every module of backendModules enabled and none of refusedBackendModules.
bool backendModulesInPlace();

// One a2enmod for the modules of backendModules not yet enabled; none when all are (every
// program run costs). Fails with "a2enmod -q <modules>: <why>: <output>". True when it ran.
Result<bool> enableBackendModules();

// One a2dismod for the modules of refusedBackendModules still enabled, likewise.
Result<bool> disableRefusedModules();

// Both, the second only when the first succeeded. True when a module changed.
Result<bool> setBackendModules();

}  // namespace tamrel::sites
