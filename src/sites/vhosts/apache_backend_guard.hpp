#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace tamrel::sites {

// Apache behind nginx trusts the visitor address nginx passes in X-Real-IP, so the backend must
// answer nginx alone: nginx adds a header with a secret of the host's (a root-only file), and
// every backend vhost refuses a request without it, in a check no .htaccess can read or lift.
// One Apache account serves every customer, so what a .htaccess may do is all that keeps one site
// from another: a short list of directives (the .htaccess rules), each vhost's own PHP-FPM socket
// (its template) and what PHP-FPM is never passed (the guard).

// The header nginx adds.
inline constexpr std::string_view backendSecretHeader = "X-Tamrel-Backend";

// The guard every backend vhost includes, for `secret`; it holds the secret's SHA-1, not the
// secret.
std::string apacheBackendGuardText(std::string_view secret);

// What a .htaccess under a site's document root may do; each vhost's document-root section
// includes it.
extern const std::string_view htaccessRulesText;

// nginx's header line for `secret`.
std::string nginxBackendSecretText(std::string_view secret);

// The secret of nginxBackendSecretText's text, or "" when `text` holds none.
std::string backendSecretIn(std::string_view text);

// The secret nginx's header file holds, or a new one when it holds none.
std::string backendSecret();

// One file of the backend's guard: where, what and with which mode.
struct GuardFile {
    const char* path;
    std::string text;
    mode_t mode;
};

// The guard (0600), the .htaccess rules (0644) and nginx's header (0600) for `secret`.
std::vector<GuardFile> guardFiles(std::string_view secret);

// Writes `files` where missing or different and removes the script of an older guard's Lua hook.
// True when something changed. Fails with "write <path>: <reason>" or "unlink <path>: <reason>".
Result<bool> writeGuardFiles(const std::vector<GuardFile>& files);

// writeGuardFiles(guardFiles(backendSecret())): the secret already in place is kept.
Result<bool> ensureApacheBackendGuard();

}  // namespace tamrel::sites
