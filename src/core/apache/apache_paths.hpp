#pragma once

namespace tamrel::apache {

// Apache's vhost directories, Debian's layout: the vhosts, and the links that enable them.
constexpr const char* sitesAvailableDir() {
    return "/etc/apache2/sites-available";
}
constexpr const char* sitesEnabledDir() {
    return "/etc/apache2/sites-enabled";
}

}  // namespace tamrel::apache
