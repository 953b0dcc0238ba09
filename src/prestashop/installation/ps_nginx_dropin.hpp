#pragma once

#include <string>
#include <string_view>

#include "core/error/error.hpp"

namespace tamrel::prestashop {

// The nginx drop-in of a shop in a sub-path ("shop/de", already cleaned):
// "<nginx::prestashopDir()>/<user>/<sub-path with every "/" as "_">.conf", included by every
// vhost of the customer ("<dir>/<user>/*.conf", customer::customerDropinDir).
std::string psNginxDropinPath(std::string_view user, std::string_view subPath);

// The drop-in's text: the sub-path's friendly URLs reach its own index.php, and PHP under its
// cache, log and upload directories is refused.
std::string psNginxDropinText(std::string_view subPath);

// Makes nginx::prestashopDir() (0755) and writes the drop-in (0644); nothing for an empty
// sub-path. Neither tests nor reloads nginx. Fails with "create prestashop.d dir: …" or "write
// nginx dropin: …".
Result<void> writePSNginxDropin(std::string_view user, std::string_view subPath);

// Removes the drop-in; nothing for an empty sub-path. A missing file or another failure is
// ignored.
void removePSNginxDropin(std::string_view user, std::string_view subPath);

}  // namespace tamrel::prestashop
