#pragma once

#include <string>
#include <string_view>

namespace tamrel::wordpress {

// The secret path segment that replaces the login and administration addresses of one
// installation, and the must-use plugin that enforces it.

// The slug a request asks for, trimmed and lowered, when it may serve: it matches
// hideLoginSlugPattern and is none of reservedHideLoginSlugs (WordPress's own addresses).
// Empty when it may not. (An empty request asks for a generated slug; the caller decides that.)
std::string checkedHideLoginSlug(std::string_view requested);

// Whether `slug` names one of WordPress's own addresses.
bool isReservedHideLoginSlug(std::string_view slug);

// "portal-" and 10 lower-case hexadecimal characters from the system's random source.
std::string generateHideLoginSlug();

// The plugin's PHP text for a checked `slug`, which stands in it once, base64-encoded.
std::string hideLoginScript(std::string_view slug);

}  // namespace tamrel::wordpress
