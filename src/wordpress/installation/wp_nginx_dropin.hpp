#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/nginx/nginx_paths.hpp"

namespace tamrel::wordpress {

// The nginx drop-in of an installation in a sub-path: "<dir>/<user>/<wp_path without its first
// "/", every further "/" as "_">.conf", included by every vhost of that customer
// ("<dir>/<user>/*.conf", customer::customerDropinDir). `wpPath` has passed
// resolvePath, so it holds only letters, digits, "_", "-", "." and "/". `dir` is the drop-in
// directory, nginx::wordpressDir() but in tests.
std::string wpNginxDropinPath(std::string_view user, std::string_view wpPath,
                              std::string_view dir = nginx::wordpressDir());

// The drop-in's text: the sub-path's pretty links reach its own index.php, and PHP under its
// uploads is refused.
std::string wpNginxDropinText(std::string_view wpPath);

// Creates the drop-in directory `dir` (0755) and writes the drop-in (0644, root's). Neither tests
// nor reloads nginx. Fails with "create wordpress.d dir: …" or "write nginx dropin: …".
Result<void> writeWPNginxDropin(std::string_view user, std::string_view wpPath,
                                std::string_view dir = nginx::wordpressDir());

// Removes the drop-in: true when a file went. A missing file gives false silently; any other
// failure logs "failed to remove nginx dropin" and gives false.
bool removeWPNginxDropin(std::string_view user, std::string_view wpPath,
                         std::string_view dir = nginx::wordpressDir());

}  // namespace tamrel::wordpress
