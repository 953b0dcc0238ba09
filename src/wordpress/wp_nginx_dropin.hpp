#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::wordpress {

// The nginx drop-in of an installation in a sub-path: "<nginx::wordpressDir()>/<user><wp_path
// with every "/" as "_">.conf", included by every vhost of that customer ("<user>_*.conf").
// `wpPath` has passed resolvePath, so it holds only letters, digits, "_", "-", "." and "/".
std::string wpNginxDropinPath(std::string_view user, std::string_view wpPath);

// The drop-in's text: the sub-path's pretty links reach its own index.php, and PHP under its
// uploads is refused.
std::string wpNginxDropinText(std::string_view wpPath);

// Creates nginx::wordpressDir() (0755) and writes the drop-in (0644). Neither tests nor
// reloads nginx. Fails with "create wordpress.d dir: …" or "write nginx dropin: …".
Result<void> writeWPNginxDropin(std::string_view user, std::string_view wpPath);

// Removes the drop-in: true when a file went. A missing file gives false silently; any other
// failure logs "failed to remove nginx dropin" and gives false.
bool removeWPNginxDropin(std::string_view user, std::string_view wpPath);

}  // namespace tamrel::wordpress
