#pragma once

namespace tamrel::phpmyadmin {

// phpMyAdmin's drop-in settings, where the panel's sign-on script lives.
constexpr const char* confDir() {
    return "/etc/phpmyadmin/conf.d";
}

}  // namespace tamrel::phpmyadmin
